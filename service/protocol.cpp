/*
 * Translates between the lines on the wire and C++ values, in both directions. RequestReader cuts
 * incoming bytes into lines of limited length and is the only part that keeps state between calls.
 * ParseRequest then turns one line into a Request or the text of an error, checking a value's JSON
 * type before reading it. The functions ending in Line go the other way, each returning one object
 * with its line feed. The JSON type keeps keys in the order of insertion, so the order of the
 * assignments is the order on the wire.
 */
#include "service/protocol.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace motlin {

namespace {

using Json = nlohmann::ordered_json;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

ParsedRequest fail(std::string message) {
  return {std::nullopt, std::move(message)};
}

// Lets through exactly one whole frame. "FE00210F2E" passes: the length byte is 0, so 5 bytes are
// expected, and 00 xor 21 xor 0F is 2E, the last byte.
ParsedRequest parseSend(const Json& j) {
  const auto hex = j.find("hex");
  if (hex == j.end() || !hex->is_string()) return fail("bad frame");
  const std::string& text = hex->get_ref<const std::string&>();
  // Checked before decoding: the loop reads digits in pairs, and at most 520 of them are worth
  // decoding.
  if (text.size() % 2 != 0 || text.size() > 2 * kMaxFrameBytes) return fail("bad frame");
  Request r;
  r.kind = Request::Kind::Send;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return fail("bad frame");
    r.frame.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  const std::vector<std::uint8_t>& f = r.frame;
  // The size comes first, so that f[0] and f[1] exist. The length byte leaves out 5 bytes of the
  // frame: a value of 255 means 260 in all, which is kMaxFrameBytes.
  if (f.size() < 5 || f[0] != 0xFE || f.size() != std::size_t{f[1]} + 5) return fail("bad frame");
  std::uint8_t check = 0;
  // The start byte and the check byte itself stay out of the sum.
  for (std::size_t i = 1; i + 1 < f.size(); ++i) check ^= f[i];
  if (check != f.back()) return fail("bad check byte");
  return {std::move(r), {}};
}

// A missing key keeps the default from Request; a key of the wrong type refuses the whole request.
ParsedRequest parseWatch(const Json& j) {
  Request r;
  r.kind = Request::Kind::Watch;
  if (const auto f = j.find("frames"); f != j.end()) {
    if (!f->is_boolean()) return fail("bad request");
    r.frames = f->get<bool>();
  }
  if (const auto h = j.find("history"); h != j.end()) {
    if (!h->is_number_integer()) return fail("bad history");
    // An integer above the signed range turns negative here, and so fails the range test too.
    const auto n = h->get<std::int64_t>();
    if (n < 0 || n > kMaxHistory) return fail("bad history");
    r.history = static_cast<int>(n);
  }
  if (const auto f = j.find("summary"); f != j.end()) {
    if (!f->is_boolean()) return fail("bad request");
    r.summary = f->get<bool>();
  }
  return {std::move(r), {}};
}

} // namespace

ParsedRequest ParseRequest(std::string_view line) {
  // The last argument turns exceptions off: bad text gives a discarded value, tested next.
  const Json j = Json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded()) return fail("not JSON");
  if (!j.is_object()) return fail("bad request");
  const auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return fail("unknown command");
  const std::string& name = cmd->get_ref<const std::string&>();
  if (name == "watch") return parseWatch(j);
  if (name == "send") return parseSend(j);
  Request r;
  if (name == "status") {
    r.kind = Request::Kind::Status;
  } else if (name == "summary") {
    r.kind = Request::Kind::Summary;
  } else if (name == "set-clock") {
    r.kind = Request::Kind::SetClock;
  } else if (name == "auth") {
    const auto t = j.find("token");
    if (t == j.end() || !t->is_string()) return fail("bad request");
    r.kind = Request::Kind::Auth;
    // The token is only carried along here, not compared with anything.
    r.token = t->get<std::string>();
  } else {
    return fail("unknown command");
  }
  return {std::move(r), {}};
}

// A line may arrive in pieces over several calls, and one call may bring several lines. Between
// calls either partial_ holds the start of a line, at most kMaxRequestBytes, or skipping_ is set
// and partial_ is empty.
bool RequestReader::feed(std::string_view bytes, std::vector<Line>& out) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (skipping_) {
      skipped_ += piece.size();
      if (skipped_ > kMaxLineBytes) return false;
    } else if (partial_.size() + piece.size() > kMaxRequestBytes) {
      // Told at once, not at the line's end, which may never come.
      skipping_ = true;
      // Counts from the line's start, dropped bytes included, so that kMaxLineBytes applies to the
      // whole line. With 4000 bytes held and 200 more coming, the count starts at 4200.
      skipped_ = partial_.size() + piece.size();
      partial_.clear();
      out.push_back({true, {}});
      if (skipped_ > kMaxLineBytes) return false;
    } else {
      partial_.append(piece);
    }
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
    if (!skipping_) {
      // The carriage return goes before the test for emptiness, so a blank line yields nothing
      // with either line end.
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      if (!partial_.empty()) out.push_back({false, std::move(partial_)});
    }
    // Needed after the move as well, which leaves the string in an unspecified state. A line feed
    // also ends the skipping, and the next line starts afresh.
    partial_.clear();
    skipping_ = false;
    skipped_ = 0;
  }
  return true;
}

std::string TokenOfFile(std::string_view text) {
  // Without a line feed, find gives npos and the whole text is the line. Spaces are kept as part
  // of the token.
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::string HexOf(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return s;
}

std::string VersionLine(const std::string& release) {
  Json j;
  j["class"] = "VERSION";
  j["release"] = release;
  j["proto"] = kProtocolVersion;
  return j.dump() + "\n";
}

std::string ErrorLine(std::string_view message) {
  Json j;
  j["class"] = "ERROR";
  j["message"] = std::string(message);
  return j.dump() + "\n";
}

// The frame must be whole: its size is not passed but taken from its length byte, and that many
// bytes plus 5 are read.
std::string FrameLine(std::int32_t id, std::int64_t ns, const std::uint8_t* frame) {
  // Built by hand in one block of its final size: this runs for every frame, and every field is
  // a number or hex.
  static constexpr std::string_view kHead = "{\"class\":\"FRAME\",\"id\":";
  static constexpr std::string_view kNs = ",\"ns\":";
  static constexpr std::string_view kHex = ",\"hex\":\"";
  static constexpr std::string_view kTail = "\"}\n";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char idText[16], nsText[24];
  // The results need no check, since the buffers hold the longest values: 11 characters for the id
  // and 20 for the time, signs included.
  const auto idEnd = std::to_chars(idText, idText + sizeof idText, id).ptr;
  const auto nsEnd = std::to_chars(nsText, nsText + sizeof nsText, ns).ptr;
  const std::size_t n = std::size_t{frame[1]} + 5;
  std::string s;
  s.reserve(kHead.size() + static_cast<std::size_t>(idEnd - idText) + kNs.size() +
            static_cast<std::size_t>(nsEnd - nsText) + kHex.size() + 2 * n + kTail.size());
  s.append(kHead).append(idText, idEnd).append(kNs).append(nsText, nsEnd).append(kHex);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[frame[i] >> 4]);
    s.push_back(kDigits[frame[i] & 15]);
  }
  s.append(kTail);
  return s;
}

std::string StatusLine(const StatusReport& s) {
  Json j;
  j["class"] = "STATUS";
  j["device"] = s.device;
  j["connected"] = s.connected;
  j["baud"] = s.baud;
  Json c;
  c["bytes_received"] = s.counters.bytesReceived;
  c["frames_received"] = s.counters.framesReceived;
  c["bad_check_frames"] = s.counters.badCheckFrames;
  c["bytes_skipped"] = s.counters.bytesSkipped;
  c["reports_answered"] = s.counters.reportsAnswered;
  c["reports_stale"] = s.counters.reportsStale;
  c["frames_sent"] = s.counters.framesSent;
  c["reconnects"] = s.counters.reconnects;
  c["frames_not_recorded"] = s.framesNotRecorded;
  j["counters"] = std::move(c);
  Json clock;
  clock["state"] = s.clockState;
  // Unknown values are sent as null, so the key is always there and an offset of 0 stays distinct
  // from none.
  clock["offset_ns"] = s.offsetNs ? Json(*s.offsetNs) : Json(nullptr);
  clock["tick_ns"] = s.tickNs ? Json(*s.tickNs) : Json(nullptr);
  j["clock"] = std::move(clock);
  j["recording"] = s.recording ? Json(*s.recording) : Json(nullptr);
  j["recording_error"] = s.recordingError ? Json(*s.recordingError) : Json(nullptr);
  j["clients"] = s.clients;
  Json summary;
  summary["state"] = s.summaryReading ? "reading" : "complete";
  summary["files"] = s.summaryFiles;
  summary["of"] = s.summaryOf;
  summary["frames"] = s.summaryFrames;
  // An indent of -1 keeps the object on one line, which the protocol's framing depends on.
  j["summary"] = std::move(summary);
  // Device paths and folders are bytes, not always UTF-8: replaced, never an exception.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace motlin
