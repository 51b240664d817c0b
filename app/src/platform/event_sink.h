// Core → page events. Emitting never waits for the page; a failure to emit is
// returned and may be ignored by the caller.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace mir {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // To the window with this label only ("main", "quick").
  virtual Status emit_to(std::string_view label, std::string_view event,
                         std::string payload_json) = 0;
};

}  // namespace mir
