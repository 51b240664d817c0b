// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications) with libnotify. Where the service takes
// actions, a click on the body ("default") and the one button ("open") both
// activate the notice; where it takes none, the notice has no button and
// cannot be activated.
#pragma once

#include <string>

#include "platform/notifier.h"

namespace mir {

class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  Status show(const Notice& notice, std::function<void()> on_activated) override;

 private:
  std::string app_name_;
};

}  // namespace mir
