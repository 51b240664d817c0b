// Reading one incoming message body as JSON.
//
// Strict like every reader here (one value, only JSON white space after it, valid
// UTF-8, no key twice) and at most 128 levels deep. A picture arrives as one
// string of tens of megabytes; long plain-ASCII string values are therefore kept
// out of the JSON parser and handed out as views into the body, which is far
// faster than copying them character by character and gives the same result.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace mir::host {

inline constexpr std::size_t kMaxDepth = 128;

class Request {
 public:
  const OrderedJson& value() const { return value_; }

  // The top-level member `key` when it is a string; the view lives as long as the body.
  std::optional<std::string_view> string_member(std::string_view key) const;
  // Whether the top-level member `key` exists.
  bool has_member(std::string_view key) const;

 private:
  friend Result<Request> parse_request(std::string_view body);
  OrderedJson value_;
  std::map<std::string, std::string_view, std::less<>> raw_;
};

Result<Request> parse_request(std::string_view body);

}  // namespace mir::host
