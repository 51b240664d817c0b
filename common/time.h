// Clock, local-time formatting and saturating millisecond arithmetic.
// Times are signed 64-bit milliseconds since 1970-01-01 UTC everywhere; stored
// values can be anything, so arithmetic on them saturates instead of overflowing.
#pragma once

#include <cstdint>
#include <string>

namespace mir {

inline constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t now_ms();

// strftime-style text of a moment in local time (e.g. "%Y-%m-%d %H:%M:%S").
std::string format_local_ms(std::int64_t ms, const char* pattern);
std::string format_local_now(const char* pattern);

std::int64_t sat_add(std::int64_t a, std::int64_t b);
std::int64_t sat_sub(std::int64_t a, std::int64_t b);
std::int64_t sat_mul(std::int64_t a, std::int64_t b);

}  // namespace mir
