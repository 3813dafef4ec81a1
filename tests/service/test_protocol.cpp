// The request reader and parser: what a client's line earns, and the limits that keep a client
// from making the service hold more than a request's worth per connection.

#include "service/protocol.h"
#include "service/service_client.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using namespace motlin;

// Each row goes through ParseRequest on its own, without a reader or a socket. The error texts are
// compared whole, so rewording one in the parser fails here.
TEST(ServiceProtocol, RequestsAndTheirErrors) {
  struct Case {
    const char* line;
    const char* error; // empty: accepted
  };
  // Limits are tried on both sides: a history of 10000 passes, 10001 and -1 do not. A frame is FE,
  // a length, two command bytes, the data and a check byte that is the XOR of all after FE. For
  // FE0121040125 that is 01^21^04^01 = 25. A wrong check byte has its own error; a wrong start,
  // length or hex digit is a bad frame. A missing token is a bad request, but a missing hex is a
  // bad frame.
  const Case cases[] = {
      {R"({"cmd":"watch","frames":true,"history":10000})", ""},
      {R"({"cmd":"watch"})", ""},
      {R"({"cmd":"watch","history":10001})", "bad history"},
      {R"({"cmd":"watch","history":-1})", "bad history"},
      {R"({"cmd":"watch","history":1.5})", "bad history"},
      {R"({"cmd":"watch","frames":"yes"})", "bad request"},
      {R"({"cmd":"watch","frames":true,"history":5,"summary":true})", ""},
      {R"({"cmd":"watch","summary":1})", "bad request"},
      {R"({"cmd":"summary"})", ""},
      {R"({"cmd":"status"})", ""},
      {R"({"cmd":"set-clock"})", ""},
      {R"({"cmd":"send","hex":"FE00000000"})", ""},
      {R"({"cmd":"send","hex":"fe0121040125"})", ""},
      {R"({"cmd":"send","hex":"FE00000001"})", "bad check byte"},
      {R"({"cmd":"send","hex":"FE01000000"})", "bad frame"}, // length says one more byte
      {R"({"cmd":"send","hex":"EE00000000"})", "bad frame"},
      {R"({"cmd":"send","hex":"FE000000"})", "bad frame"},
      {R"({"cmd":"send","hex":"FE0000000"})", "bad frame"},
      {R"({"cmd":"send","hex":"FE00000G00"})", "bad frame"},
      {R"({"cmd":"send"})", "bad frame"},
      {R"({"cmd":"auth","token":"x"})", ""},
      {R"({"cmd":"auth"})", "bad request"},
      {R"({"cmd":"reboot"})", "unknown command"},
      {R"({"cmd":7})", "unknown command"},
      {R"({})", "unknown command"},
      {R"([1,2])", "bad request"},
      {"not json", "not JSON"},
      {"{\"cmd\":\"status\"", "not JSON"},
      {"{\"cmd\":\"\xff\"}", "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedRequest p = ParseRequest(c.line);
    EXPECT_EQ(p.error, c.error);
    // The first character tells whether an error is expected. A request must be there exactly when
    // the error is empty, so a refused line may not also yield something to act on.
    EXPECT_EQ(p.request.has_value(), *c.error == '\0');
  }
  // A frame of the largest length (255 data bytes, 260 in all) is one frame; 261 is not.
  std::string big = "FEFF0000";
  // The length byte FF is the only nonzero byte under the check, so the XOR stays FF however many
  // zero data bytes follow.
  std::uint8_t check = 0xFF;
  for (int i = 0; i < 255; ++i) big += "00";
  char fcs[3];
  std::snprintf(fcs, sizeof fcs, "%02X", check);
  EXPECT_TRUE(ParseRequest(R"({"cmd":"send","hex":")" + big + fcs + "\"}").request);
  // The two extra digits make 261 bytes where the length byte accounts for 260, so the size is
  // refused even though the check byte of the frame itself was right.
  EXPECT_EQ(ParseRequest(R"({"cmd":"send","hex":")" + big + fcs + "00\"}").error, "bad frame");
}

TEST(ServiceProtocol, ReaderCutsLinesAndBoundsThem) {
  RequestReader r;
  std::vector<RequestReader::Line> lines;
  // Pieces of lines join; CR LF and empty lines are taken in stride.
  ASSERT_TRUE(r.feed("{\"cmd\":", lines));
  // This piece ends the line begun by the first feed, whose CR is dropped, then brings an empty
  // line that yields no entry, a whole second line and the start of a third.
  ASSERT_TRUE(r.feed("\"status\"}\r\n\n{\"a\":1}\n{\"b", lines));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, R"({"cmd":"status"})");
  EXPECT_EQ(lines[1].text, R"({"a":1})");
  // What waits for its line feed is the three bytes {"b.
  EXPECT_EQ(r.pending(), 3u);

  struct Case {
    // Counts the x's alone, without the line feed that ends them.
    std::size_t length;
    bool tooLong;
    bool keepsOpen;
  };
  // There are two limits. Up to 4096 bytes a line is handed on as usual; past that it is marked
  // too long but the connection goes on. At 70000 feed returns false, which ends the connection.
  // The table shows the second limit lies above 65536 without fixing its exact value.
  for (const Case c : {Case{4096, false, true}, Case{4097, true, true}, Case{65536, true, true},
                       Case{70000, true, false}}) {
    SCOPED_TRACE(c.length);
    RequestReader reader;
    std::vector<RequestReader::Line> got;
    bool open = true;
    // In small pieces, as a slow client sends them.
    const std::string line = std::string(c.length, 'x') + "\n{}\n";
    // Feeding stops at the first false, as a caller would stop on it. Entries gather in one vector
    // over all the pieces, so the counts below cover the whole input.
    for (std::size_t i = 0; i < line.size() && open; i += 1000)
      open = reader.feed(std::string_view(line).substr(i, 1000), got);
    EXPECT_EQ(open, c.keepsOpen);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].tooLong, c.tooLong);
    // After the open cases every line has ended, so this matters most for the refused one: the
    // reader may not keep the excess of a line it gave up on.
    EXPECT_LE(reader.pending(), kMaxLineBytes);
    if (c.keepsOpen) {
      ASSERT_EQ(got.size(), 2u); // the next line is read as usual
      EXPECT_EQ(got[1].text, "{}");
    } else {
      // The long line is reported once, and the {} behind it is never handed out.
      EXPECT_EQ(got.size(), 1u);
    }
  }
}

// A FRAME line reads as JSON says, in the service's own shape and in any other: keys in another
// order, spaces, escapes, lower-case hex, numbers JSON takes otherwise or not at all.
TEST(ServiceProtocol, FrameLinesReadAsJsonSaysWhateverTheirShape) {
  using Kind = ServiceMessage::Kind;
  const std::vector<std::uint8_t> fe = {0xFE, 0x00, 0xE1, 0x02, 0xE3};
  struct Case {
    std::string line;
    Kind kind;
    std::int32_t id = 0;
    std::int64_t ns = 0;
    std::vector<std::uint8_t> bytes = {};
  };
  // The hex is decoded but not checked as a frame: a lone FE is accepted. Integers too wide keep
  // their low bits, so 4294967297 (2^32 + 1) gives id 1 and 18446744073709551615 gives ns -1.
  // Numbers written as 7.0 or 5e3 read as 0. Broken JSON such as 07 or a second brace, and a digit
  // that is not hex, make the line Other.
  const Case cases[] = {
      {R"({"class":"FRAME","id":7,"ns":-5,"hex":"FE00E102E3"})", Kind::Frame, 7, -5, fe},
      {R"({"class": "FRAME", "id": 7, "ns": -5, "hex": "fe00e102e3"} )", Kind::Frame, 7, -5, fe},
      {R"({"hex":"FE00E102E3","ns":-5,"id":7,"class":"FRAME"})", Kind::Frame, 7, -5, fe},
      {R"({"class":"FRAME","id":7,"ns":-5,"hex":"FE"})", Kind::Frame, 7, -5, {0xFE}},
      {R"({"class":"FRAME","id":7.0,"ns":5e3,"hex":"FE"})", Kind::Frame, 0, 0, {0xFE}},
      {R"({"class":"FRAME","id":-0,"ns":18446744073709551615,"hex":""})", Kind::Frame, 0, -1},
      {R"({"class":"FRAME","id":4294967297,"ns":0,"hex":"FE"})", Kind::Frame, 1, 0, {0xFE}},
      {R"({"class":"FRAME","id":07,"ns":-5,"hex":"FE"})", Kind::Other},
      {R"({"class":"FRAME","id":7,"ns":-5,"hex":"FG"})", Kind::Other},
      {R"({"class":"FRAME","id":7,"ns":-5,"hex":"FE"}})", Kind::Other},
  };
  for (const Case& c : cases) {
    const ServiceMessage m = ParseServiceMessage(c.line);
    EXPECT_EQ(m.kind, c.kind) << c.line;
    // A frame leaves the text empty, as its fields carry everything; any other kind keeps the line
    // as it came.
    EXPECT_EQ(m.line, c.kind == Kind::Frame ? "" : c.line);
    if (c.kind != Kind::Frame) continue;
    EXPECT_EQ(m.frame.id, c.id) << c.line;
    EXPECT_EQ(m.frame.ns, c.ns) << c.line;
    EXPECT_EQ(m.frame.bytes, c.bytes) << c.line;
  }
}

TEST(ServiceProtocol, LinesTheServiceWritesReadBack) {
  const std::uint8_t frame[] = {0xFE, 0x01, 0x21, 0x04, 0x01, 0x25};
  const std::string line = FrameLine(2147483647, -5, frame);
  EXPECT_EQ(line, "{\"class\":\"FRAME\",\"id\":2147483647,\"ns\":-5,\"hex\":\"FE0121040125\"}\n");
  // The line feed is cut off first, as a reader would do before handing the line on.
  const ServiceMessage m = ParseServiceMessage(line.substr(0, line.size() - 1));
  ASSERT_EQ(m.kind, ServiceMessage::Kind::Frame);
  EXPECT_EQ(m.frame.id, 2147483647);
  EXPECT_EQ(m.frame.bytes, std::vector<std::uint8_t>(std::begin(frame), std::end(frame)));
  // The widest line: the longest frame and the numbers at their widest.
  std::vector<std::uint8_t> longest(kMaxFrameBytes, 0xAB);
  // FrameLine gets only a pointer, so it must take the size from the length byte. Left at AB it
  // would mean 171 data bytes instead of 255.
  longest[1] = 255;
  // The minimums are the widest values, since each has the most digits its type allows and a minus
  // sign too.
  const std::string wide = FrameLine(std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int64_t>::min(), longest.data());
  std::string hex = "ABFF";
  for (std::size_t k = 2; k < kMaxFrameBytes; ++k) hex += "AB";
  EXPECT_EQ(wide, "{\"class\":\"FRAME\",\"id\":-2147483648,\"ns\":-9223372036854775808,\"hex\":\"" +
                      hex + "\"}\n");

  StatusReport s;
  s.device = "/dev/ttyUSB0";
  s.connected = true;
  s.baud = 921600;
  s.counters.framesReceived = 7;
  s.counters.reconnects = 1;
  s.clockState = "in step";
  s.offsetNs = -120;
  // Kept beside the counters in the struct but written inside the counters object, so it is
  // compared on its own after reading back.
  s.framesNotRecorded = 3;
  s.recording = "/var/lib/motlin/gw";
  s.recordingError = "Stream write error: /var/lib/motlin/gw/x.mtq: No space left on device";
  s.clients = 2;
  s.summaryReading = true;
  s.summaryFiles = 37;
  s.summaryOf = 812;
  s.summaryFrames = 370000;
  const std::string status = StatusLine(s);
  // The whole text is fixed, order of keys included. Counters left unset are written as 0, while
  // the tick, never set, is written as null and must read back as absent.
  EXPECT_EQ(status,
            "{\"class\":\"STATUS\",\"device\":\"/dev/ttyUSB0\",\"connected\":true,\"baud\":921600,"
            "\"counters\":{\"bytes_received\":0,\"frames_received\":7,\"bad_check_frames\":0,"
            "\"bytes_skipped\":0,\"reports_answered\":0,\"reports_stale\":0,\"frames_sent\":0,"
            "\"reconnects\":1,\"frames_not_recorded\":3},\"clock\":{\"state\":\"in step\","
            "\"offset_ns\":-120,\"tick_ns\":null},\"recording\":\"/var/lib/motlin/gw\","
            "\"recording_error\":\"Stream write error: /var/lib/motlin/gw/x.mtq: No space left on "
            "device\",\"clients\":2,\"summary\":{\"state\":\"reading\",\"files\":37,\"of\":812,"
            "\"frames\":370000}}\n");
  // Here the line feed stays on: to JSON it is only white space.
  const ServiceMessage back = ParseServiceMessage(status);
  ASSERT_EQ(back.kind, ServiceMessage::Kind::Status);
  EXPECT_EQ(back.status.counters, s.counters);
  EXPECT_EQ(back.status.framesNotRecorded, 3u);
  EXPECT_EQ(back.status.offsetNs, s.offsetNs);
  EXPECT_FALSE(back.status.tickNs);
  EXPECT_EQ(back.status.recording, s.recording);
  EXPECT_EQ(back.status.recordingError, s.recordingError);
  EXPECT_TRUE(back.status.summaryReading);
  EXPECT_EQ(back.status.summaryFiles, 37u);
  EXPECT_EQ(back.status.summaryOf, 812u);
  EXPECT_EQ(back.status.summaryFrames, 370000u);
  // Without a recording both are null.
  s.recording.reset();
  s.recordingError.reset();
  // The flag alone picks the word: true wrote "reading" above, false writes "complete", even with
  // no files at all.
  s.summaryReading = false;
  s.summaryFiles = s.summaryOf = s.summaryFrames = 0;
  // Only the end of the line is compared. The two clients are left from the report above, which is
  // reused.
  EXPECT_NE(StatusLine(s).find(",\"recording\":null,\"recording_error\":null,\"clients\":2,"
                               "\"summary\":{\"state\":\"complete\",\"files\":0,\"of\":0,"
                               "\"frames\":0}}"),
            std::string::npos);
  // A device path that is not UTF-8 still makes one line of JSON.
  s.device = "/dev/tty\xff";
  // The byte FF cannot occur in UTF-8, and nlohmann's dump throws on it by default, so the writer
  // has to deal with it. With exceptions off, parse returns a discarded value for bad JSON.
  EXPECT_FALSE(nlohmann::json::parse(StatusLine(s), nullptr, false).is_discarded());
  EXPECT_EQ(VersionLine("0.2.0"), "{\"class\":\"VERSION\",\"release\":\"0.2.0\",\"proto\":2}\n");
  EXPECT_EQ(ErrorLine("busy"), "{\"class\":\"ERROR\",\"message\":\"busy\"}\n");
}
