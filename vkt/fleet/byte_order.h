// Field-by-field reading and writing of packed binary layouts with an explicit byte order.
// Reading past the end of the buffer yields zero bytes, so a short buffer reads as zero-padded.
// Any thread (no shared state).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace vkt {

enum class ByteOrder { kLittle, kBig };

class ByteReader {
 public:
  ByteReader(std::span<const uint8_t> bytes, ByteOrder order) : bytes_(bytes), order_(order) {}

  uint8_t U8() { return pos_ < bytes_.size() ? bytes_[pos_++] : (++pos_, uint8_t{0}); }
  uint16_t U16() {
    uint8_t a = U8(), b = U8();
    return order_ == ByteOrder::kLittle ? uint16_t(a | b << 8) : uint16_t(b | a << 8);
  }
  uint32_t U32() {
    uint32_t lo = U16(), hi = U16();
    return order_ == ByteOrder::kLittle ? lo | hi << 16 : hi | lo << 16;
  }
  uint64_t U64() {
    uint64_t lo = U32(), hi = U32();
    return order_ == ByteOrder::kLittle ? lo | hi << 32 : hi | lo << 32;
  }
  double F64() { return std::bit_cast<double>(U64()); }
  template <size_t N>
  void Bytes(uint8_t (&out)[N]) {
    for (auto& b : out) b = U8();
  }
  template <size_t N>
  void Chars(char (&out)[N]) {
    for (auto& c : out) c = static_cast<char>(U8());
  }
  void Skip(size_t n) { pos_ += n; }
  size_t Position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  ByteOrder order_;
  size_t pos_ = 0;
};

class ByteWriter {
 public:
  ByteWriter(std::span<uint8_t> bytes, ByteOrder order) : bytes_(bytes), order_(order) {}

  void U8(uint8_t v) {
    if (pos_ < bytes_.size()) bytes_[pos_] = v;
    ++pos_;
  }
  void U16(uint16_t v) {
    if (order_ == ByteOrder::kLittle) { U8(v & 0xFF); U8(v >> 8); }
    else { U8(v >> 8); U8(v & 0xFF); }
  }
  void U32(uint32_t v) {
    if (order_ == ByteOrder::kLittle) { U16(v & 0xFFFF); U16(v >> 16); }
    else { U16(v >> 16); U16(v & 0xFFFF); }
  }
  void U64(uint64_t v) {
    if (order_ == ByteOrder::kLittle) { U32(uint32_t(v)); U32(uint32_t(v >> 32)); }
    else { U32(uint32_t(v >> 32)); U32(uint32_t(v)); }
  }
  void F64(double v) { U64(std::bit_cast<uint64_t>(v)); }
  template <size_t N>
  void Bytes(const uint8_t (&in)[N]) {
    for (auto b : in) U8(b);
  }
  template <size_t N>
  void Chars(const char (&in)[N]) {
    for (auto c : in) U8(static_cast<uint8_t>(c));
  }
  void Zeros(size_t n) {
    for (size_t i = 0; i < n; ++i) U8(0);
  }
  size_t Position() const { return pos_; }

 private:
  std::span<uint8_t> bytes_;
  ByteOrder order_;
  size_t pos_ = 0;
};

// A fixed char field as text: up to the first zero byte.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
// Stores text into a fixed char field, zero-padded, cut at N bytes.
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

}  // namespace vkt
