/*
 * Runs the browser helper with --register and turns the outcome into a result and a log line.
 * register_browser_host checks that the helper exists, runs it through run_child with a time
 * limit, and on exit code 0 answers its trimmed standard output. registration_log_line puts a
 * common prefix before either outcome.
 */
#include "browser/registration.h"

#include <fmt/format.h>

#include "common/inbox.h"
#include "common/unicode.h"
#include "util/child_process.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// Output that is not UTF-8 keeps its valid parts.
std::string clean_text(std::string_view bytes) { return trim_white(valid_utf8(bytes)); }

}  // namespace

fs::path host_exe_path(const fs::path& resources) { return resources / "host" / "mirelanta-host"; }

Result<std::string> register_browser_host(const std::optional<fs::path>& resources,
                                          std::chrono::milliseconds limit) {
  if (!resources) return err(std::string(kNoHelper));
  fs::path exe = host_exe_path(*resources);
  std::error_code ec;
  // An existence check that fails with an error is also treated as no helper.
  if (!fs::exists(exe, ec)) return err(std::string(kNoHelper));
  ChildSpec spec;
  spec.program = exe;
  spec.args = {"--register"};
  spec.time_limit = limit;
  ChildRun run = run_child(spec);
  if (!run.started()) return err(inbox::os_error_code_text(run.spawn_error));
  // limit.count() / 1000 truncates to whole seconds; the default 15 000 ms prints 15.
  if (run.timed_out) return err(fmt::format("помічник не завершився за {} с", limit.count() / 1000));
  if (run.exit_code == 0) return clean_text(run.out);
  std::string why = clean_text(run.err);
  // With empty standard error, the reason falls back in turn to the exit code, then the signal,
  // then run.failure.
  if (why.empty() && run.exit_code)
    why = fmt::format("помічник завершився з кодом {}", *run.exit_code);
  else if (why.empty() && run.signal)
    why = fmt::format("помічник завершився сигналом {}", run.signal);
  else if (why.empty())
    why = run.failure;
  return err(std::move(why));
}

std::string registration_log_line(const Result<std::string>& outcome) {
  if (outcome) return "Розширення браузера: " + *outcome;
  return "Розширення браузера: помилка реєстрації помічника — " + outcome.error();
}

}  // namespace mir
