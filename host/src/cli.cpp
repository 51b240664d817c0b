/*
 * Dispatches the host's command line: prints the version, registers or unregisters the host with
 * the browsers, or else runs the native-messaging loop over standard input and output.
 * Registration reads the running executable's path, builds one manifest text naming it, and writes
 * that text into the data home and then into each browser's NativeMessagingHosts folder under the
 * config home. Unregistration deletes those files and then the folders, where they are empty. Both
 * commands yield a Result that finish_command prints and turns into the exit code, also logging
 * failures to host.log.
 */
#include "cli.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/data_home.h"
#include "common/inbox.h"
#include "common/json.h"
#include "io.h"
#include "log.h"
#include "loop.h"
#include "text.h"

namespace mir::host {
namespace fs = std::filesystem;

namespace {

// Folder names under the config home, one per browser; browser_manifest_paths builds its paths in
// this order.
constexpr const char* kBrowserFolders[] = {"google-chrome", "chromium", "microsoft-edge"};

Result<fs::path> running_exe() {
  std::error_code ec;
  // On Linux /proc/self/exe links to the executable of the current process, so the manifest gets
  // the absolute path a browser must launch; a failure yields the OS error text.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(inbox::os_error_code_text(ec.value()));
  return exe;
}

// Browsers read the manifest; it holds nothing private.
Status write_manifest(const fs::path& target, const std::string& text) {
  // Mode 0644, unlike the 0600 of private files, because browsers read this file.
  return inbox::write_via_part(target, text, 0644);
}

void write_line(FILE* to, const std::string& text) {
  std::fputs(text.c_str(), to);
  std::fputc('\n', to);
  // Flushed after every line so standard output and standard error are not held in buffers and
  // interleaved out of order.
  std::fflush(to);
}

}  // namespace

std::string manifest_text(const fs::path& exe) {
  Json m = Json::object();
  // The one origin allowed to start the host is the companion extension's, written with the
  // trailing slash.
  m["allowed_origins"] = Json::array({"chrome-extension://" + std::string(kExtensionId) + "/"});
  m["description"] = "Mirelanta";
  m["name"] = kAppId;
  m["path"] = exe.string();
  m["type"] = "stdio";
  return dump_pretty(m);
}

fs::path home_manifest_path(const fs::path& home) {
  return home / (std::string(kAppId) + ".json");
}

Result<std::vector<fs::path>> browser_manifest_paths() {
  fs::path config = config_home_dir();
  // An empty config path means no home folder was found; every browser path depends on it, so the
  // whole call fails.
  if (config.empty()) return err("не знайдено домашньої теки користувача");
  std::vector<fs::path> out;
  for (const char* browser : kBrowserFolders)
    out.push_back(config / browser / "NativeMessagingHosts" / (std::string(kAppId) + ".json"));
  return out;
}

// Steps run in this order: log the attempt, check the path, create the data home, write its
// manifest, then the browser manifests. The first failure returns at once, and any files already
// written stay in place.
Result<std::string> register_host(bool alias) {
  // An execution alias exists only for packaged builds, which Linux has none of.
  auto exe = running_exe();
  if (!exe) return std::move(exe).take_error();
  const fs::path home = host_home_dir();
  append_host_log(home, "реєстрація: псевдонім=" + std::string(alias ? "true" : "false") +
                            ", у пакеті=false, шлях=" + exe->string());
  // JSON holds text only: a path that is not UTF-8 would be registered garbled.
  if (!is_valid_utf8(exe->native())) return err("шлях до програми не є текстом UTF-8: " + exe->string());
  if (auto st = ensure_host_home(home); !st) return std::move(st).take_error();
  const std::string text = manifest_text(*exe);
  const fs::path manifest = home_manifest_path(home);
  if (auto st = write_manifest(manifest, text); !st) return std::move(st).take_error();
  auto targets = browser_manifest_paths();
  if (!targets) return std::move(targets).take_error();
  for (const auto& target : *targets) {
    Status st = inbox::make_private_dir(target.parent_path());
    // The folder is made before the file; a failure of either is reported with that target's path.
    if (st) st = write_manifest(target, text);
    if (!st) return err("не вдалося записати маніфест " + target.string() + ": " + st.error());
  }
  return "зареєстровано: " + manifest.string();
}

Result<std::string> unregister_host() {
  auto targets = browser_manifest_paths();
  if (!targets) return std::move(targets).take_error();
  for (const auto& target : *targets) {
    // ENOENT is not an error: a browser that was never registered has no manifest, so
    // unregistering twice still succeeds.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
      return err("не вдалося прибрати маніфест " + target.string() + ": " +
                 inbox::os_error_code_text(errno));
    // Registration makes NativeMessagingHosts/, and the browser's own folder
    // where that browser is not installed; rmdir takes them only while empty,
    // so a browser's profile and other hosts' manifests stay.
    const fs::path hosts = target.parent_path();
    // The browser's folder is tried only when the hosts folder itself was removed, that is, when
    // it was empty.
    if (::rmdir(hosts.c_str()) == 0) ::rmdir(hosts.parent_path().c_str());
  }
  ::unlink(home_manifest_path(host_home_dir()).c_str());
  return std::string("реєстрацію прибрано");
}

int finish_command(const Result<std::string>& outcome) {
  if (outcome) {
    write_line(stdout, *outcome);
    return 0;
  }
  // Failures go both to standard error and to host.log; only the log survives once the terminal is
  // gone.
  write_line(stderr, outcome.error());
  append_host_log(host_home_dir(), outcome.error());
  return 1;
}

int host_main(int argc, char** argv) {
  // A browser that closes the pipe must make our write fail, not kill us unlogged.
  std::signal(SIGPIPE, SIG_IGN);
  // Only argv[1] chooses the mode; when it is absent the mode is empty, and like any other unknown
  // argument it falls through to the message loop.
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--version") {
    write_line(stdout, std::string(kHostVersion));
    return 0;
  }
  if (mode == "--register") {
    bool alias = false;
    // The scan starts at argv[1], so "--register" is checked too but never matches "--alias".
    for (int i = 1; i < argc; ++i) alias = alias || std::string_view(argv[i]) == "--alias";
    return finish_command(register_host(alias));
  }
  if (mode == "--unregister") return finish_command(unregister_host());

  const fs::path home = host_home_dir();
  SystemClock clock;
  MessageHost host(home, clock, static_cast<long>(::getpid()));
  FdSource in(STDIN_FILENO);
  FdSink out(STDOUT_FILENO);
  // A fatal loop error is logged and exits with 1; input that simply ends returns success and exit
  // code 0.
  if (auto st = run_message_loop(in, out, host); !st) {
    append_host_log(home, "помилка: " + st.error());
    return 1;
  }
  return 0;
}

}  // namespace mir::host
