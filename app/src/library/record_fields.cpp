/*
 * Keeps a shot digest compactly: a text of exactly 64 lower-case hex digits is packed into 32
 * bytes, and every other text is kept as it was given. `str()` rebuilds the same text from either
 * form, and `key()` exposes the raw bytes or the text.
 */
#include "library/record_fields.h"

namespace mir {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: such a text must read back as it was written
}

}  // namespace

// For "00ff…" the bytes start 0x00, 0xff. A single upper-case digit anywhere keeps the whole text
// as it is, even after earlier bytes were filled.
Digest::Digest(std::string_view text) {
  std::array<std::uint8_t, 32> bytes;
  if (text.size() == 64) {
    for (std::size_t i = 0; i < 32; ++i) {
      const int hi = hex_value(text[2 * i]);
      const int lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0) {
        v_.emplace<0>(text);
        return;
      }
      bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    v_ = bytes;
    return;
  }
  v_.emplace<0>(text);
}

std::string Digest::str() const {
  if (const auto* text = std::get_if<0>(&v_)) return *text;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '\0');
  const auto& bytes = std::get<1>(v_);
  for (std::size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

bool Digest::empty() const {
  const auto* text = std::get_if<0>(&v_);
  return text && text->empty();
}

// A packed digest is always 64 characters long as text.
std::size_t Digest::size() const {
  const auto* text = std::get_if<0>(&v_);
  return text ? text->size() : 64;
}

// A packed digest returns its 32 raw bytes and a text digest returns its characters.
std::string_view Digest::key() const {
  if (const auto* text = std::get_if<0>(&v_)) return *text;
  const auto& bytes = std::get<1>(v_);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace mir
