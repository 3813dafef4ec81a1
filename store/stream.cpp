/*
 * Builds exact-length and little-endian integer access on readSome and writeSome, which may
 * transfer fewer bytes than asked. A short read raises an Error at once. A short write goes
 * through writeFailed(), so that a kind of stream can raise a message of its own.
 */
#include "store/stream.h"

#include "store/errors.h"

#include <cstring>

namespace motlin {

void Stream::readBuffer(void* dst, std::size_t n) {
  if (n != 0 && readSome(dst, n) != n) throw Error("Stream read error");
}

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
