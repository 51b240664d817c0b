// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications) with libnotify. Where the service takes
// actions, a click on the body ("default") and the one button ("open") both
// activate the notice; where it takes none, the notice has no button and
// cannot be activated. Each notice names the program's desktop entry, so the
// desktop shows the program's name and icon on it.
#pragma once

#include <string>

#include "platform/notifier.h"

namespace mir {

class LibnotifyNotifier : public Notifier {
 public:
  // `desktop_entry`: the entry's name without ".desktop"; `icon`: a themed
  // icon name, empty where none is installed.
  LibnotifyNotifier(std::string app_name, std::string desktop_entry, std::string icon)
      : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)), icon_(std::move(icon)) {}
  Status show(const Notice& notice, std::function<void()> on_activated) override;

 private:
  std::string app_name_;
  std::string desktop_entry_;
  std::string icon_;
};

}  // namespace mir
