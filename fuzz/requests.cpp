// The service's request reader: a client's bytes in arbitrary pieces, each complete line parsed
// as a request, the reader's hold bounded whatever comes.

#include "service/protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  motlin::RequestReader reader;
  std::vector<motlin::RequestReader::Line> lines;
  unsigned step = data[0];
  std::size_t at = 1;
  while (at < size) {
    // The first byte seeds this generator and unsigned arithmetic wraps, so an input is cut into
    // the same pieces on every run. Each piece is 1 to 512 bytes, shortened to what is left.
    step = step * 1103515245u + 12345u;
    const std::size_t n = 1 + (step >> 16) % 512;
    const std::size_t k = n < size - at ? n : size - at;
    lines.clear();
    const bool open =
        reader.feed(std::string_view(reinterpret_cast<const char*>(data + at), k), lines);
    at += k;
    for (const auto& l : lines) {
      if (l.text.size() > motlin::kMaxRequestBytes) std::abort();
      const motlin::ParsedRequest p = motlin::ParseRequest(l.text);
      // A result must hold either a request or an error text: both at once, or neither, makes the
      // two sides equal and aborts.
      if (p.request.has_value() == !p.error.empty()) std::abort();
      if (p.request && p.request->kind == motlin::Request::Kind::Send) {
        // The size test comes first, so f[0] and f[1] exist when read. A length byte of 2 requires
        // 7 bytes in all.
        const auto& f = p.request->frame;
        if (f.size() < 5 || f.size() > motlin::kMaxFrameBytes || f[0] != 0xFE ||
            f.size() != std::size_t{f[1]} + 5)
          std::abort();
      }
    }
    if (reader.pending() > motlin::kMaxRequestBytes) std::abort();
    if (!open) break;
  }
  return 0;
}
