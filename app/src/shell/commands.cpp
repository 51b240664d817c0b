#include "shell/commands.h"

#include "library/settings.h"
#include "library/state.h"
#include "platform/app_handle.h"
#include "shell/main_window.h"

namespace mir {

std::vector<CommandRow> command_rows() {
  return {
      // Library store.
      command("get_settings", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto s = get_settings(c.library());
                if (!s) return std::move(s).take_error();
                return settings_json(*s);
              }),

      // Main window.
      command<bool>("hide_to_tray", Thread::Main, {"remember"},
                    [](CommandContext& c, bool remember) {
                      return answer(hide_to_tray(c.app, c.library(), remember));
                    }),
      command("quit_app", Thread::Main, {},
              [](CommandContext& c) { return answer(quit_app(c.app)); }),
  };
}

}  // namespace mir
