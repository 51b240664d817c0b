#include "shell/commands.h"
#include "shell/main_window.h"

namespace mir {

std::vector<CommandRow> shell_command_rows() {
  return {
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
