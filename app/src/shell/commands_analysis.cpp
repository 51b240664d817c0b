#include "shell/commands.h"

#include "ocr/commands.h"
#include "platform/app_handle.h"

namespace mir {

namespace {

using Ids = std::vector<std::string>;

CommandResult views_answer(Result<std::vector<ShotView>> views) {
  if (!views) return std::move(views).take_error();
  return CommandResult(Answer::written(shot_views_json(*views)));
}

}  // namespace

std::vector<CommandRow> analysis_command_rows() {
  return {
      // Recognition and receipts.
      command<Ids>("recognize_shots", Thread::Main, {"ids"},
                   [](CommandContext& c, Ids ids) {
                     return views_answer(recognize_shots(c.library(), c.app.events(), c.state.engine.has_value(), ids));
                   }),
      command<std::string, double, double, double, double>(
          "ocr_region", Thread::Pool, {"id", "x", "y", "w", "h"},
          [](CommandContext& c, std::string id, double x, double y, double w, double h) {
            return answer(ocr_region(c.app, c.library(), c.state.engine, id, x, y, w, h));
          }),
      command("open_ocr_log", Thread::Main, {}, [](CommandContext& c) { return answer(open_ocr_log(c.app.launcher())); }),
      command("ocr_status", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto s = ocr_status(c.library(), c.state.engine.has_value());
                if (!s) return std::move(s).take_error();
                return ocr_status_json(*s);
              }),
      command("ocr_langs", Thread::Main, {},
              [](CommandContext& c) -> CommandResult { return OrderedJson(ocr_langs(c.state.engine)); }),
      command<Ids, bool>("set_receipt", Thread::Main, {"ids", "receipt"},
                         [](CommandContext& c, Ids ids, bool receipt) {
                           return views_answer(set_receipt(c.library(), ids, receipt));
                         }),
      command("receipts_info", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto r = receipts_info(c.library());
                if (!r) return std::move(r).take_error();
                return receipts_info_json(*r);
              }),
  };
}

}  // namespace mir
