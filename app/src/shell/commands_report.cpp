/*
 * Rows for the problem report: a preview, building the report on the pool, and handing a result
 * path to mail or to the file manager. Both the preview and the build gather the program facts
 * from the shared state at call time, so they show the hotkey and engine as they stand then.
 */
#include "platform/app_handle.h"
#include "quick/hotkey_state.h"
#include "report/archive.h"
#include "report/mail.h"
#include "report/program_info.h"
#include "shell/app_context.h"
#include "shell/commands.h"

namespace mir {

// Lets the report rows take their records as read by read_ui_info and read_report_input.
template <>
struct ArgReader<UiInfo> {
  static Result<UiInfo> read(const OrderedJson& v) { return read_ui_info(v); }
};
template <>
struct ArgReader<ReportInput> {
  static Result<ReportInput> read(const OrderedJson& v) { return read_report_input(v); }
};

namespace {

// What a report says of the program; the hotkey is looked at before the lock.
ProgramFacts program_facts(const AppState& state) {
  ProgramFacts f;
  f.version = std::string(kAppVersion);
  f.system = system_version_text();
  f.web_engine_version = state.web_engine_version;
  // Only whether a recognition engine exists is recorded, not anything about the engine.
  f.engine_found = state.engine.has_value();
  f.hotkey = hotkey_status();
  return f;
}

}  // namespace

std::vector<CommandRow> report_command_rows() {
  return {
      command<UiInfo>("report_preview", Thread::Main, {"ui"},
                      [](CommandContext& c, UiInfo ui) {
                        return answer(report_preview(c.library(), program_facts(c.state), ui));
                      }),
      command<ReportInput>("make_report", Thread::Pool, {"input"},
                           [](CommandContext& c, ReportInput input) -> CommandResult {
                             // Without the trash holder the build fails before make_report is
                             // called; this error text carries a report prefix, unlike the
                             // library's purge error.
                             if (!c.state.trash) return err("ERR:report|no trash");
                             auto r = make_report(c.library(), input, program_facts(c.state),
                                                  *c.state.trash);
                             if (!r) return std::move(r).take_error();
                             return report_result_json(*r);
                           }),
      command<std::string, std::string, std::string, std::string>(
          "report_mail", Thread::Main, {"path", "to", "subject", "body"},
          [](CommandContext& c, std::string path, std::string to, std::string subject,
             std::string body) {
            // The four strings come in the order path, to, subject, body, and go on unchanged with
            // the launcher and library.
            return answer(report_mail(c.app.launcher(), c.library(), path, to, subject, body));
          }),
      command<std::string>("report_reveal", Thread::Main, {"path"},
                           [](CommandContext& c, std::string path) {
                             return answer(report_reveal(c.app.launcher(), c.library(), path));
                           }),
  };
}

}  // namespace mir
