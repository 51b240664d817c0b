// The native-messaging loop: frames of a 4-byte little-endian length and that
// many bytes of UTF-8 JSON, in both directions, one message at a time.
//
// Requests: {"type":"ping"} → pong; {"type":"shot","data":base64,...} → the
// picture and its job go into the inbox, then the host waits for the main
// program's answer (see common/inbox.h) and replies with the outcome. Anything
// else gets a failure reply. Fatal (the loop returns the error): a length above
// 64 MiB, input ending inside a body, a read or write failure, a body that is not
// one JSON value. Input ending at or inside a length prefix is the normal end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/inbox.h"
#include "common/json.h"
#include "common/result.h"
#include "io.h"
#include "request.h"

namespace mir::host {

inline constexpr std::string_view kHostVersion = "0.1.2";
inline constexpr std::uint32_t kMaxMessage = 67'108'864;
inline constexpr std::size_t kBrowserChars = 40;
inline constexpr std::size_t kTitleChars = 300;
inline constexpr std::size_t kUrlChars = 2048;

// Time as the loop sees it; tests replace it to wait without waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t unix_ms() = 0;  // names the jobs
  virtual std::int64_t steady_ms() = 0;  // measures the answer wait
  virtual void sleep_ms(std::int64_t ms) = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t unix_ms() override;
  std::int64_t steady_ms() override;
  void sleep_ms(std::int64_t ms) override;
};

// The request's string member `key`, trimmed and cut to `n` characters; empty
// when missing or not a string.
std::string text_field(const Request& req, std::string_view key, std::size_t n);

class MessageHost {
 public:
  MessageHost(std::filesystem::path data_home, Clock& clock, long pid);

  // The compact reply to one body, or the fatal error when it is not valid JSON.
  Result<std::string> handle(std::string_view body);

 private:
  Json pong() const;
  Result<Json> shot(const Request& req);

  std::filesystem::path home_;
  Clock& clock_;
  inbox::JobIds ids_;
};

// Runs until the input ends (success) or a fatal error (returned).
Status run_message_loop(ByteSource& in, ByteSink& out, MessageHost& host);

}  // namespace mir::host
