#pragma once
// A pull reader of one JSON text from outside the program: it walks the text in place, keeps
// nothing but its position and depth, refuses nesting past a limit and integers that do not fit,
// and raises FormatError with a short reason at the first thing it does not expect.

#include "store/time_math.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace motlin {

class JsonReader {
public:
  explicit JsonReader(std::string_view text, std::size_t maxDepth = 16)
      : text_(text), maxDepth_(maxDepth) {}

  void beginObject() { open('{'); }
  void beginArray() { open('['); }
  // Whether the open object or array has another member; consumes its comma, or the closing
  // bracket when it has none. `first` is true before the first member.
  [[nodiscard]] bool more(bool first);
  // A member's name, as written between its quotes (escapes left as they are), and its colon.
  [[nodiscard]] std::string_view key();
  // The next member's name must be `name`.
  void key(std::string_view name);
  [[nodiscard]] bool null(); // consumes a null when one is next
  [[nodiscard]] bool boolean();
  // An integer without fraction or exponent, within [lo, hi].
  [[nodiscard]] Int128 integer(Int128 lo, Int128 hi);
  [[nodiscard]] std::uint64_t u64();
  [[nodiscard]] std::int64_t i64();
  // A string without escapes, as written.
  [[nodiscard]] std::string_view plainString();
  // Any value, skipped; its text as written.
  std::string_view skip();
  // Nothing but white space follows.
  void end();
  [[noreturn]] void fail(const char* reason) const;
  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::string_view text() const { return text_; }

private:
  void open(char bracket);
  void space();
  [[nodiscard]] char peek();
  void expect(char c);
  std::string_view stringBody(bool allowEscapes);
  void skipNumber();
  void word(std::string_view w);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t maxDepth_;
};

} // namespace motlin
