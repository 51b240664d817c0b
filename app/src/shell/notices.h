// Desktop notifications asked for by the page (the expiry and clean-up
// reminders) while the main window is out of view. Activating one shows the
// main window and tells the page which view to open.
#pragma once

#include <string>

namespace mir {

class AppHandle;
class Notifier;

// Command `system_notice`: false without a notification while window "main"
// is visible and not minimised; false (and one log line) when the desktop
// refuses it; true when it was handed over.
bool show_system_notice(AppHandle& app, Notifier* notifier, const std::string& title,
                        const std::string& body, const std::string& button,
                        const std::string& view);

// Show, unminimise and focus window "main", then "open-view" with `view` to
// every window.
void on_notice_activated(AppHandle& app, const std::string& view);

}  // namespace mir
