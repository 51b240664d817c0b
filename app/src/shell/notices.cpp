/*
 * Hands a reminder to the desktop's notifier only when the main window is out of view, and on
 * activation brings the window back and names the view to open; a refusal and a missing notifier
 * both end as one log line and false.
 */
#include "shell/notices.h"

#include "common/json.h"
#include "library/paths.h"
#include "platform/app_handle.h"
#include "platform/event_sink.h"
#include "platform/notifier.h"
#include "shell/app_context.h"
#include "shell/main_window.h"

namespace mir {

bool show_system_notice(AppHandle& app, Notifier* notifier, const std::string& title,
                        const std::string& body, const std::string& button,
                        const std::string& view) {
  // The user can see the page already.
  if (app.has_window(kMainLabel) && app.is_window_visible(kMainLabel) &&
      !app.is_window_minimized(kMainLabel))
    return false;
  // The activation callback keeps its own copy of view, since the desktop may call it after this
  // function has returned.
  Status shown = notifier ? notifier->show(Notice{title, body, button},
                                           [&app, view] { on_notice_activated(app, view); })
                          : Status(err("немає служби сповіщень"));
  if (!shown) {
    append_ocr_log("системне сповіщення: " + shown.error());
    return false;
  }
  return true;
}

void on_notice_activated(AppHandle& app, const std::string& view) {
  show_main_window(app);
  (void)app.events().emit("open-view", dump_compact(OrderedJson(view)));
}

}  // namespace mir
