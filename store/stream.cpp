#include "store/stream.h"

#include "store/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace motlin {

void Stream::readBuffer(void* dst, std::size_t n) {
  if (n != 0 && readSome(dst, n) != n) throw Error("Stream read error");
}

std::span<const std::uint8_t> Stream::peek(std::size_t) {
  return {};
}

void Stream::consume(std::size_t) {}

void Stream::writeFailed() {
  throw Error("Stream write error");
}

void Stream::writeBuffer(const void* src, std::size_t n) {
  if (n != 0 && writeSome(src, n) != n) writeFailed();
}

std::uint8_t Stream::readU8() {
  std::uint8_t b;
  readBuffer(&b, 1);
  return b;
}

std::uint16_t Stream::readU16() {
  std::uint8_t b[2];
  readBuffer(b, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t Stream::readU32() {
  std::uint8_t b[4];
  readBuffer(b, 4);
  // Widened before shifting: a top byte of 0x80 or more, shifted by 24, would not fit in an int.
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t Stream::readU64() {
  // Two statements fix the order, low half first; within one expression the two reads could run
  // either way round.
  const std::uint64_t lo = readU32();
  const std::uint64_t hi = readU32();
  return lo | (hi << 32);
}

std::size_t MemoryStream::readSome(void* dst, std::size_t n) {
  // The caller can shorten data(), leaving pos_ past its end, where the bare subtraction would
  // wrap.
  const std::size_t avail = pos_ < data_.size() ? data_.size() - pos_ : 0;
  const std::size_t k = n < avail ? n : avail;
  if (k) std::memcpy(dst, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::size_t ByteViewStream::readSome(void* dst, std::size_t n) {
  const std::size_t avail = data_.size() - pos_;
  const std::size_t k = n < avail ? n : avail;
  if (k) std::memcpy(dst, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::span<const std::uint8_t> ByteViewStream::peek(std::size_t) {
  return {reinterpret_cast<const std::uint8_t*>(data_.data()) + pos_, data_.size() - pos_};
}

void ByteViewStream::consume(std::size_t n) {
  pos_ += std::min(n, data_.size() - pos_);
}

std::span<const std::uint8_t> MemoryStream::peek(std::size_t) {
  if (pos_ >= data_.size()) return {};
  return {reinterpret_cast<const std::uint8_t*>(data_.data()) + pos_, data_.size() - pos_};
}

void MemoryStream::consume(std::size_t n) {
  pos_ += n;
}

std::size_t MemoryStream::writeSome(const void* src, std::size_t n) {
  data_.append(static_cast<const char*>(src), n);
  return n;
}

std::size_t FileStream::readSome(void* dst, std::size_t n) {
  return std::fread(dst, 1, n, f_);
}

std::size_t FileStream::writeSome(const void* src, std::size_t n) {
  return std::fwrite(src, 1, n, f_);
}

} // namespace motlin

namespace motlin {

FileReadStream::FileReadStream(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}

void FileReadStream::fill(std::size_t want) {
  if (begin_ != 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (want > cap_ || !buf_) {
    const std::size_t cap = std::max(want, kPiece);
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[cap]); // not zero-filled: read over
    if (end_) std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  while (!ended_ && end_ < want) {
    const ssize_t n = ::pread(fd_, buf_.get() + end_, cap_ - end_, static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      break;
    }
    end_ += static_cast<std::size_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
  }
}

std::span<const std::uint8_t> FileReadStream::peek(std::size_t want) {
  if (end_ - begin_ < want && !ended_) fill(std::max(want, kPiece));
  return {buf_.get() + begin_, end_ - begin_};
}

void FileReadStream::consume(std::size_t n) {
  begin_ += std::min(n, end_ - begin_);
}

std::size_t FileReadStream::readSome(void* dst, std::size_t n) {
  std::size_t done = 0;
  auto* out = static_cast<std::uint8_t*>(dst);
  while (done < n) {
    const std::span<const std::uint8_t> held = peek(std::min(n - done, kPiece));
    if (held.empty()) break;
    const std::size_t k = std::min(held.size(), n - done);
    std::memcpy(out + done, held.data(), k);
    consume(k);
    done += k;
  }
  return done;
}

} // namespace motlin
