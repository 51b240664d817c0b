#include "base64.h"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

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

// Index of the first byte from `from` on that is not a plain symbol ("=" or
// foreign), or the size.
std::size_t plain_prefix(std::string_view s, std::size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = from;
  for (; i + 64 <= n; i += 64) {
    std::uint8_t acc = 0;
    for (std::size_t k = 0; k < 64; ++k) acc |= kTable[p[i + k]];
    if (acc & (kPad | kInvalid)) break;
  }
  for (; i < n; ++i)
    if (kTable[p[i]] & (kPad | kInvalid)) break;
  return i;
}

// The fault of `text`, if any, knowing that the bytes before `from` are plain
// symbols; on success `pad` is the number of "=" at the end.
std::optional<std::string> fault(std::string_view text, std::size_t from, std::size_t& pad) {
  const std::size_t n = text.size();
  const std::size_t symbols = plain_prefix(text, from);
  // Past the plain symbols only padding may follow, up to the end.
  for (std::size_t i = symbols; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kTable[c] == kInvalid) return symbol_error("Invalid symbol ", c, i);
    if (kTable[c] != kPad) return symbol_error("Invalid symbol ", '=', symbols);
  }
  pad = n - symbols;
  if (symbols % 4 == 1) return "Invalid input length: " + std::to_string(symbols);
  if (pad > 2 || (symbols + pad) % 4 != 0 || (pad > 0 && symbols % 4 == 0))
    return std::string("Invalid padding");
  if (symbols % 4 != 0) {
    unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
    std::uint8_t unused = symbols % 4 == 2 ? 0x0F : 0x03;
    if (kTable[last] & unused) return symbol_error("Invalid last symbol ", last, symbols - 1);
  }
  return std::nullopt;
}

// OpenSSL's decoder, which writes a zero byte for every "=".
Result<std::string> decode_checked(std::string_view text, std::size_t pad) {
  std::string out(text.size() / 4 * 3, '\0');
  int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  if (got < 0 || static_cast<std::size_t>(got) != out.size())
    return err(std::string("Invalid padding"));
  out.resize(out.size() - pad);
  return out;
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return std::string();
  if (n > static_cast<std::size_t>(INT_MAX)) return err("Invalid input length: " + std::to_string(n));
  std::size_t pad = 0;
  // Fast path for the usual, valid text. OpenSSL refuses every byte outside the
  // alphabet and "=" inside, but skips blanks and "-" at the ends and reads "="
  // anywhere as zero bits: the ends and the place of "=" are checked here.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (n % 4 == 0 && !(kTable[p[0]] & kInvalid) && !(kTable[p[n - 1]] & kInvalid) &&
      std::memchr(p, '=', n - 2) == nullptr) {
    std::string out(n / 4 * 3, '\0');
    int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
    if (got >= 0) {
      if (auto f = fault(text, n - 2, pad)) return err(std::move(*f));
      out.resize(out.size() - pad);
      return out;
    }
  }
  if (auto f = fault(text, 0, pad)) return err(std::move(*f));
  return decode_checked(text, pad);
}

}  // namespace mir::host
