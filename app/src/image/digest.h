// SHA-256 of byte buffers (the library's duplicate test hashes the whole pixel
// buffer as it was handed over, surplus bytes included).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace mir {

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes);

// 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace mir
