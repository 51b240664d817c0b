// Desktop notifications (the desktop's notification service) with at most one
// button. Called on the main thread.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace mir {

struct Notice {
  std::string title;
  std::string body;
  std::string button;  // empty: no button
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Hands the notice to the desktop. `on_activated` runs on the main thread
  // when the user clicks its body or its button, where the service tells of
  // such clicks. The error text says why nothing was shown.
  virtual Status show(const Notice& notice, std::function<void()> on_activated) = 0;
};

}  // namespace mir
