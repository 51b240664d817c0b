#include "base64.h"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstdint>

namespace mir::host {

namespace {

constexpr std::uint8_t kPad = 0x40;
constexpr std::uint8_t kInvalid = 0x80;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  t['='] = kPad;
  return t;
}

constexpr auto kTable = make_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Index of the first byte that is not a plain symbol ("=" or foreign), or size.
std::size_t plain_prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  // Blocks first: one test per 64 bytes keeps this close to memory speed.
  for (; i + 64 <= n; i += 64) {
    std::uint8_t acc = 0;
    for (std::size_t k = 0; k < 64; ++k) acc |= kTable[p[i + k]];
    if (acc & (kPad | kInvalid)) break;
  }
  for (; i < n; ++i)
    if (kTable[p[i]] & (kPad | kInvalid)) break;
  return i;
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
  const std::size_t n = text.size();
  if (n > static_cast<std::size_t>(INT_MAX)) return err("Invalid input length: " + std::to_string(n));
  std::size_t symbols = plain_prefix(text);
  // Past the plain symbols only padding may follow, up to the end.
  for (std::size_t i = symbols; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kTable[c] == kInvalid) return err(symbol_error("Invalid symbol ", c, i));
    if (kTable[c] != kPad) return err(symbol_error("Invalid symbol ", '=', symbols));
  }
  const std::size_t pad = n - symbols;
  if (symbols % 4 == 1) return err("Invalid input length: " + std::to_string(symbols));
  if (pad > 2 || (symbols + pad) % 4 != 0 || (pad > 0 && symbols % 4 == 0))
    return err(std::string("Invalid padding"));
  if (symbols % 4 != 0) {
    unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
    std::uint8_t unused = symbols % 4 == 2 ? 0x0F : 0x03;
    if (kTable[last] & unused) return err(symbol_error("Invalid last symbol ", last, symbols - 1));
  }
  std::string out(n / 4 * 3, '\0');
  if (n == 0) return out;
  int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(n));
  if (got < 0 || static_cast<std::size_t>(got) != out.size())
    return err(std::string("Invalid padding"));
  out.resize(out.size() - pad);
  return out;
}

}  // namespace mir::host
