#include "image/digest.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace mir {

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 32> out{};
  unsigned len = 0;
  // EVP_Digest fails only when OpenSSL itself is broken (no SHA-256 provider or
  // no memory); there is no sensible digest to answer then.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return out;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::array<uint8_t, 32> d = sha256(bytes);
  std::string out;
  out.reserve(64);
  for (uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace mir
