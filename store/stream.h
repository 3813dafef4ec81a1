#pragma once
// Byte streams for the table stream and the capture file. A read that cannot deliver every byte
// asked for raises "Stream read error"; a write that cannot complete raises "Stream write error".

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

private:
  std::string_view data_;
  std::size_t pos_ = 0;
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
