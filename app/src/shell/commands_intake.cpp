#include "shell/commands.h"

#include "capture/clipboard_write.h"
#include "platform/app_handle.h"
#include "quick/hotkey.h"
#include "quick/paste.h"
#include "quick/quick_window.h"

namespace mir {

namespace {

using Ids = std::vector<std::string>;

PasteDeps paste_deps(CommandContext& c) {
  return desktop_paste_deps(c.app, c.state.windows.get(), c.state.keys.get());
}

}  // namespace

std::vector<CommandRow> intake_command_rows() {
  return {
      // Quick paste, hotkey and clipboard.
      command<std::string>("copy_shot", Thread::Main, {"id"},
                           [](CommandContext& c, std::string id) -> CommandResult {
                             auto path = shot_path(c.library(), id);
                             if (!path) return std::move(path).take_error();
                             return answer(copy_image_to_clipboard(c.app, *path));
                           }),
      command<std::string, bool>("quick_paste", Thread::Pool, {"id", "textOnly"},
                                 [](CommandContext& c, std::string id, bool text_only) {
                                   // No recogniser until text recognition joins the program.
                                   return answer(quick_paste(paste_deps(c), c.library(), Recognizer{}, id, text_only));
                                 }),
      command<Ids, bool>("quick_paste_many", Thread::Pool, {"ids", "textOnly"},
                         [](CommandContext& c, Ids ids, bool text_only) {
                           // No recogniser until text recognition joins the program.
                           return answer(quick_paste_many(paste_deps(c), c.library(), Recognizer{}, ids, text_only));
                         }),
      command("quick_hide", Thread::Main, {},
              [](CommandContext& c) {
                hide_quick_window(c.app);
                return answer(Status());
              }),
      command("quick_target", Thread::Main, {}, [](CommandContext&) { return CommandResult(OrderedJson(quick_target())); }),
      command("quick_status", Thread::Main, {},
              [](CommandContext&) { return CommandResult(hotkey_status_json(hotkey_status())); }),
      command<std::string>("set_hotkey", Thread::Main, {"hotkey"},
                           [](CommandContext& c, std::string hotkey) -> CommandResult {
                             auto status = set_hotkey(c.state.hotkeys.get(), c.library(), c.app.events(), hotkey);
                             if (!status) return std::move(status).take_error();
                             return hotkey_status_json(*status);
                           }),
  };
}

}  // namespace mir
