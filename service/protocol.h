#pragma once
// The service's protocol: line-delimited JSON, one object per line each way. Requests are read
// with a size limit per line; answers and events are formatted here so that the service and its
// tests agree on every key and its order.

#include "capture/line_counters.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace motlin {

// 2: the SUMMARY line (the summary request, watch's summary key).
inline constexpr int kProtocolVersion = 2;
inline constexpr std::size_t kMaxRequestBytes = 4096;   // a longer line gets an ERROR
inline constexpr std::size_t kMaxLineBytes = 64 * 1024; // a longer line closes the connection
inline constexpr int kMaxBadRequestsInRow = 100;
inline constexpr int kMaxHistory = 10000;
inline constexpr std::size_t kMaxFrameBytes =
    260; // start byte, length, 2 command bytes, 255, check

struct Request {
  enum class Kind { Watch, Status, Summary, Send, SetClock, Auth };
  Kind kind = Kind::Status;
  bool frames = true;              // watch
  int history = 0;                 // watch
  bool summary = false;            // watch
  std::vector<std::uint8_t> frame; // send: one whole, intact frame
  std::string token;               // auth
};

// A request line (without its line feed), or the message of the ERROR it earns.
struct ParsedRequest {
  std::optional<Request> request;
  std::string error;
};
[[nodiscard]] ParsedRequest ParseRequest(std::string_view line);

// Cuts a client's byte stream into lines. Only the first kMaxRequestBytes of a line are kept;
// a longer one is reported once as too long and the rest of it skipped, so a client cannot make
// the service hold more than that per connection.
class RequestReader {
public:
  struct Line {
    bool tooLong = false;
    std::string text; // empty when tooLong
  };
  // Appends the complete lines in `bytes` to `out`. False once a line has passed kMaxLineBytes:
  // the connection is to be closed.
  bool feed(std::string_view bytes, std::vector<Line>& out);
  // Bytes held of an unfinished line (never more than kMaxRequestBytes).
  [[nodiscard]] std::size_t pending() const { return partial_.size(); }

private:
  std::string partial_;
  bool skipping_ = false;
  std::size_t skipped_ = 0;
};

// The token a token file holds: its first line, without the line end (a line feed, or a carriage
// return and line feed as an editor on another system leaves it).
[[nodiscard]] std::string TokenOfFile(std::string_view text);

// Upper-case hex, no spaces.
[[nodiscard]] std::string HexOf(const std::uint8_t* bytes, std::size_t n);

[[nodiscard]] std::string VersionLine(const std::string& release);
[[nodiscard]] std::string ErrorLine(std::string_view message);
[[nodiscard]] std::string FrameLine(std::int32_t id, std::int64_t ns, const std::uint8_t* frame);

struct StatusReport {
  std::string device;
  bool connected = false;
  int baud = 0;
  LineCounters counters;
  std::string clockState = "no reference";
  std::optional<std::int64_t> offsetNs;
  std::optional<std::int64_t> tickNs;
  std::uint64_t framesNotRecorded = 0; // last of the counters
  std::optional<std::string> recording;
  std::optional<std::string> recordingError;
  std::size_t clients = 0;
  // The summaries: reading the recording at start, or complete; files read, to read, and the
  // frames they held.
  bool summaryReading = false;
  std::uint64_t summaryFiles = 0, summaryOf = 0, summaryFrames = 0;
};
[[nodiscard]] std::string StatusLine(const StatusReport& s);

} // namespace motlin
