// Reading one incoming message body.
//
// Strict like every reader here (one value, only JSON white space after it, valid
// UTF-8, the whole body by its length) and at most 128 levels deep. A key given
// twice is not an error; its last value counts. No tree is built: the host keeps
// only the top-level string members it reads (`type`, `data`, `url`, `title`,
// `browser`) and checks the rest as it passes. A picture arrives as one string of
// tens of megabytes; long plain-ASCII string values are therefore kept out of the
// JSON parser and handed out as views into the body, which is far faster than
// copying them character by character and gives the same result.
//
// So a Request borrows from its body: the body must outlive the request and every
// view taken from it. A temporary std::string cannot be passed (that overload is
// deleted); a string literal can, it lives for the whole run.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace mir::host {

inline constexpr std::size_t kMaxDepth = 128;

// The members of a request that the host reads.
inline constexpr std::array<std::string_view, 5> kRequestKeys = {"type", "data", "url", "title",
                                                                 "browser"};

class Request {
 public:
  // The top-level member `key` (one of kRequestKeys) when it is a string; the
  // view is good while both the request and the body live.
  std::optional<std::string_view> string_member(std::string_view key) const;

 private:
  friend class RequestSax;
  struct Member {
    bool is_string = false;
    std::optional<std::string_view> raw;  // a long plain string, inside the body
    std::string text;                     // otherwise
  };
  std::array<Member, kRequestKeys.size()> members_;
};

Result<Request> parse_request(std::string_view body);
Result<Request> parse_request(std::string&& body) = delete;
inline Result<Request> parse_request(const char* body) { return parse_request(std::string_view(body)); }

}  // namespace mir::host
