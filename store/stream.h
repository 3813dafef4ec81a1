#pragma once
// Byte streams for the table stream and the capture file. A read that cannot deliver every byte
// asked for raises "Stream read error"; a write that cannot complete raises "Stream write error".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace motlin {

class Stream {
public:
  virtual ~Stream() = default;
  // Returns how many bytes were read (fewer only at the end of the data or on error).
  virtual std::size_t readSome(void* dst, std::size_t n) = 0;
  // Returns how many bytes were written (fewer only on error).
  virtual std::size_t writeSome(const void* src, std::size_t n) = 0;
  // Raises the error of a write that could not complete; a file's stream can name the file and
  // the reason.
  [[noreturn]] virtual void writeFailed();
  // The bytes from the read position on that the stream already holds in memory, at least `want`
  // of them unless the data ends first, to be read in place and then passed with consume(). A
  // stream that holds none returns nothing and is read by copying. The view lasts until the next
  // call on the stream.
  virtual std::span<const std::uint8_t> peek(std::size_t want);
  virtual void consume(std::size_t n);

  void readBuffer(void* dst, std::size_t n);        // all or "Stream read error"
  void writeBuffer(const void* src, std::size_t n); // all or "Stream write error"
  void writeBuffer(std::string_view s) { writeBuffer(s.data(), s.size()); }

  std::uint8_t readU8();
  std::uint16_t readU16();
  std::uint32_t readU32();
  std::int32_t readI32() { return static_cast<std::int32_t>(readU32()); }
  std::uint64_t readU64();
};

// A stream over a byte string held in memory; reads start at position().
class MemoryStream final : public Stream {
public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}
  std::size_t readSome(void* dst, std::size_t n) override;
  std::size_t writeSome(const void* src, std::size_t n) override;
  std::span<const std::uint8_t> peek(std::size_t want) override;
  void consume(std::size_t n) override;
  [[nodiscard]] const std::string& data() const { return data_; }
  std::string& data() { return data_; }
  [[nodiscard]] std::size_t position() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }

private:
  std::string data_;
  std::size_t pos_ = 0; // read position; writes always append
};

// A read-only stream over bytes the caller owns and keeps while it reads.
class ByteViewStream final : public Stream {
public:
  explicit ByteViewStream(std::string_view bytes) : data_(bytes) {}
  std::size_t readSome(void* dst, std::size_t n) override;
  std::size_t writeSome(const void*, std::size_t) override { return 0; }
  std::span<const std::uint8_t> peek(std::size_t want) override;
  void consume(std::size_t n) override;

private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Reads a file the caller keeps open, from `offset` on, in large pieces (pread) into one buffer
// that is not zero-filled, whatever the size of the items asked for; the memory held is that one
// buffer, not the file. A read that fails part way is the end of the data. The descriptor's own
// file position is neither used nor moved.
class FileReadStream final : public Stream {
public:
  explicit FileReadStream(int fd, std::uint64_t offset = 0);
  std::size_t readSome(void* dst, std::size_t n) override;
  std::size_t writeSome(const void*, std::size_t) override { return 0; }
  std::span<const std::uint8_t> peek(std::size_t want) override;
  void consume(std::size_t n) override;

  static constexpr std::size_t kPiece = 256 * 1024;

private:
  // Keeps the unread bytes, moved to the front, and reads until `want` are held, the buffer is
  // full or the file ends.
  void fill(std::size_t want);

  int fd_;
  std::uint64_t offset_; // of the file's next byte to read into the buffer
  bool ended_ = false;   // the file ended or failed
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0;
  std::size_t begin_ = 0; // unread bytes: [begin_, end_)
  std::size_t end_ = 0;
};

// A stream over a C stdio file the caller owns.
class FileStream final : public Stream {
public:
  explicit FileStream(std::FILE* f) : f_(f) {}
  std::size_t readSome(void* dst, std::size_t n) override;
  std::size_t writeSome(const void* src, std::size_t n) override;

private:
  std::FILE* f_;
};

} // namespace motlin
