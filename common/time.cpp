/*
 * Reads the wall clock in milliseconds, formats such moments in local time, and adds, subtracts or
 * multiplies 64-bit values, clamping to the int64 range when the exact result would overflow.
 */
#include "common/time.h"

#include <chrono>
#include <ctime>
#include <limits>

namespace mir {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_local_ms(std::int64_t ms, const char* pattern) {
  // The division rounds toward minus infinity, so -1 ms and -1000 ms both map to second -1, and
  // -1001 to -2. Using -(ms + 1) avoids negating the int64 minimum.
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-(ms + 1)) / 1000) - 1);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return {};
  char buf[256];
  // strftime returns 0 when the text does not fit in 256 bytes, which yields an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string format_local_now(const char* pattern) { return format_local_ms(now_ms(), pattern); }

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // On overflow the sign of the true product decides: operands of differing sign give the minimum,
  // otherwise the maximum.
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kMin : kMax;
  return r;
}

}  // namespace mir
