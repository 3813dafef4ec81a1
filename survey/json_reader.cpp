/*
 * Reads JSON on demand: the public read methods skip white space, check what comes next and move
 * pos_ past what they accept. A container is read with beginObject or beginArray, then a loop on
 * more(), with key() before each value of an object; skip() runs that same loop on itself for
 * values the caller does not want. Strings come back as views into the text, so they are valid
 * only while that text lives. Call end() last to refuse trailing text.
 */
#include "survey/json_reader.h"

#include "store/errors.h"

#include <limits>
#include <string>

namespace motlin {

void JsonReader::fail(const char* reason) const {
  throw FormatError(std::string(reason) + " at byte " + std::to_string(pos_));
}

void JsonReader::space() {
  while (pos_ < text_.size() &&
         (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
    ++pos_;
}

// Returns the next byte after white space without consuming it; at the end of the text it raises,
// so callers need no bounds check of their own.
char JsonReader::peek() {
  space();
  if (pos_ >= text_.size()) fail("unexpected end");
  return text_[pos_];
}

void JsonReader::expect(char c) {
  if (peek() != c) {
    const char reason[] = {'e', 'x', 'p', 'e', 'c', 't', 'e', 'd', ' ', c, '\0'};
    fail(reason);
  }
  ++pos_;
}

void JsonReader::open(char bracket) {
  expect(bracket);
  // With the default limit of 16, the sixteenth open bracket is accepted and the seventeenth
  // raises. This also bounds the recursion in skip().
  if (++depth_ > maxDepth_) fail("nested too deeply");
}

bool JsonReader::more(bool first) {
  const char c = peek();
  if (c == '}' || c == ']') {
    if (depth_ == 0) fail("unbalanced bracket");
    ++pos_;
    --depth_;
    return false;
  }
  // The first member has no comma before it. A comma followed by a closing bracket passes here and
  // is refused by the read of the member that should follow.
  if (!first) expect(',');
  return true;
}

std::string_view JsonReader::stringBody(bool allowEscapes) {
  expect('"');
  const std::size_t start = pos_;
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    // The length is taken before pos_ steps over the closing quote, so the view holds neither
    // quote.
    if (c == '"') return text_.substr(start, pos_++ - start);
    if (c < 0x20) fail("control character in a string");
    if (c == '\\') {
      if (!allowEscapes) fail("escape in a string");
      ++pos_;
      // A backslash as the last byte leaves nothing to examine, so it ends as an unterminated
      // string.
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_];
      if (e == 'u') {
        for (int i = 1; i <= 4; ++i) {
          // pos_ is on the 'u', so the digits are at offsets 1 to 4. Past the end '\0' stands in,
          // which is no hex digit and so fails.
          const char h = pos_ + i < text_.size() ? text_[pos_ + i] : '\0';
          if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F')))
            fail("bad \\u escape");
        }
        // Stops on the last hex digit; the common step below moves past it.
        pos_ += 4;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        fail("bad escape");
      }
    }
    ++pos_;
  }
  fail("unterminated string");
}

std::string_view JsonReader::key() {
  const std::string_view k = stringBody(true);
  expect(':');
  return k;
}

void JsonReader::key(std::string_view name) {
  const std::size_t at = pos_;
  if (key() != name) {
    // Goes back to where the key began, so the reported byte is that of the unexpected name and
    // not the one after its colon.
    pos_ = at;
    fail(("expected key " + std::string(name)).c_str());
  }
}

// Compares only as many bytes as w has; whatever follows the word is left for the next call to
// judge.
void JsonReader::word(std::string_view w) {
  space();
  if (text_.substr(pos_, w.size()) != w) fail("unexpected value");
  pos_ += w.size();
}

bool JsonReader::null() {
  if (peek() != 'n') return false;
  word("null");
  return true;
}

bool JsonReader::boolean() {
  if (peek() == 't') {
    word("true");
    return true;
  }
  // Anything that does not start with 't' must be "false", so a number or a string raises here.
  word("false");
  return false;
}

Int128 JsonReader::integer(Int128 lo, Int128 hi) {
  space();
  const bool negative = pos_ < text_.size() && text_[pos_] == '-';
  if (negative) ++pos_;
  const std::size_t start = pos_;
  // Gathered on the negative side, which holds the smallest value.
  constexpr Int128 kMin = -(static_cast<Int128>(1) << 126) * 2;
  Int128 v = 0;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    const int d = text_[pos_] - '0';
    // Tests before multiplying, as signed overflow is undefined. Division rounds toward zero,
    // which gives the exact bound: if the minimum were -128, digit 8 gives -120 / 10 = -12, so -12
    // may become -128, while digit 9 gives -11 and -12 is refused.
    if (v < (kMin + d) / 10) fail("integer out of range");
    v = v * 10 - d;
    ++pos_;
  }
  const std::size_t digits = pos_ - start;
  if (digits == 0) fail("expected an integer");
  if (digits > 1 && text_[start] == '0') fail("leading zero");
  if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
    fail("expected an integer");
  if (!negative) {
    // The smallest value has no positive counterpart, so negating it would overflow.
    if (v == kMin) fail("integer out of range");
    v = -v;
  }
  if (v < lo || v > hi) fail("integer out of range");
  return v;
}

std::uint64_t JsonReader::u64() {
  return static_cast<std::uint64_t>(integer(0, std::numeric_limits<std::uint64_t>::max()));
}

std::int64_t JsonReader::i64() {
  return static_cast<std::int64_t>(
      integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

std::string_view JsonReader::plainString() {
  return stringBody(false);
}

// Checks only the shape of a number and never computes it, so its size does not matter. Digits are
// required after a point and after an exponent: "1." and "2e+" raise.
void JsonReader::skipNumber() {
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  const auto digits = [&] {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == start) fail("bad number");
  };
  digits();
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    digits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    digits();
  }
}

std::string_view JsonReader::skip() {
  const char c = peek();
  // Taken after peek() has skipped white space, so the returned text starts at the value itself.
  const std::size_t start = pos_;
  switch (c) {
  case '{':
    beginObject();
    for (bool first = true; more(first); first = false) {
      (void)key();
      skip();
    }
    break;
  case '[':
    beginArray();
    for (bool first = true; more(first); first = false) skip();
    break;
  case '"':
    stringBody(true);
    break;
  case 't':
    word("true");
    break;
  case 'f':
    word("false");
    break;
  case 'n':
    word("null");
    break;
  default:
    skipNumber();
  }
  return text_.substr(start, pos_ - start);
}

void JsonReader::end() {
  space();
  if (pos_ != text_.size()) fail("text after the object");
}

} // namespace motlin
