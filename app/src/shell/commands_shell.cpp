/*
 * Rows for the tray texts, the main window, system notices and writing settings; every row runs
 * inline on the main thread.
 */
#include "shell/commands.h"
#include "shell/main_window.h"
#include "shell/notices.h"
#include "shell/settings_apply.h"
#include "shell/tray.h"

namespace mir {

std::vector<CommandRow> shell_command_rows() {
  return {
      // Tray.
      command<TrayTexts>("set_tray_texts", Thread::Main, {"texts"},
                         [](CommandContext& c, TrayTexts texts) {
                           // Setting tray texts reports nothing back, so the answer is always a
                           // success Status.
                           set_tray_texts(c.state, texts);
                           return answer(Status());
                         }),
      // Main window.
      command<bool>("hide_to_tray", Thread::Main, {"remember"},
                    [](CommandContext& c, bool remember) {
                      // The remember flag goes to hide_to_tray together with the app and the
                      // library.
                      return answer(hide_to_tray(c.app, c.library(), remember));
                    }),
      command("quit_app", Thread::Main, {},
              [](CommandContext& c) { return answer(quit_app(c.app, c.library())); }),
      // Notifications.
      command<std::string, std::string, std::string, std::string>(
          "system_notice", Thread::Main, {"title", "body", "button", "view"},
          [](CommandContext& c, std::string title, std::string body, std::string button,
             std::string view) -> CommandResult {
            // Whatever show_system_notice returns becomes the JSON answer directly; this row has
            // no error path.
            return OrderedJson(
                show_system_notice(c.app, c.state.notifier, title, body, button, view));
          }),
      // Settings.
      command<Settings>("set_settings", Thread::Main, {"settings"},
                        [](CommandContext& c, Settings settings) {
                          // Applying settings is given the whole shared state as well as the app.
                          return answer(set_settings(c.app, c.state, settings));
                        }),
  };
}

}  // namespace mir
