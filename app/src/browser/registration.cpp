#include "browser/registration.h"

#include <fmt/format.h>

#include "common/unicode.h"
#include "util/run_program.h"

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
  if (!fs::exists(exe, ec)) return err(std::string(kNoHelper));
  auto run = run_program({exe.string(), "--register"}, limit);
  if (!run) return std::move(run).take_error();
  if (run->timed_out)
    return err(fmt::format("помічник не завершився за {} с", limit.count() / 1000));
  if (run->exit_code == 0) return clean_text(run->out);
  std::string why = clean_text(run->err);
  if (why.empty())
    why = run->signal ? fmt::format("помічник завершився сигналом {}", run->signal)
                      : fmt::format("помічник завершився з кодом {}", run->exit_code);
  return err(std::move(why));
}

std::string registration_log_line(const Result<std::string>& outcome) {
  if (outcome) return "Розширення браузера: " + *outcome;
  return "Розширення браузера: помилка реєстрації помічника — " + outcome.error();
}

}  // namespace mir
