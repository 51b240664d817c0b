#include "platform/xdg_autostart.h"

#include <cerrno>
#include <system_error>

#include "common/data_home.h"
#include "common/files.h"
#include "common/utf8.h"
#include "platform/install_layout.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// A desktop entry is a few lines; anything larger is not one of ours.
constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 20;

// One argument of an Exec line: in double quotes, with the four characters
// that stay special inside them escaped.
std::string exec_quote(std::string_view arg) {
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

// A string value as a key file stores it, "%" doubled where `exec` (no field
// codes in an Exec line).
Result<std::string> key_file_value(std::string_view text, bool exec) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '%': out += exec ? "%%" : "%"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return err("шлях до програми містить керівний символ");
        out += c;
    }
  }
  return out;
}

// The menu entry's names (packaging/media.tavimoro.mirelanta.desktop), so that
// the session's list of programs started at sign-in shows the name of the menu.
constexpr std::string_view kNames =
    "Name=Mirelanto\n"
    "Name[en]=Mirelanto\n"
    "Name[uk]=Міреланта\n"
    "Name[de]=Mirelanto\n"
    "Name[es]=Mirelanto\n"
    "Name[fr]=Mirelanto\n"
    "Name[it]=Mirelanto\n";

std::string trim_blanks(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

std::string with_path(const fs::path& p, std::string_view what) {
  return p.string() + ": " + std::string(what);
}

}  // namespace

Result<std::string> autostart_entry_text(const fs::path& exe, std::string_view icon) {
  const std::string path = exe.string();
  if (!is_valid_utf8(path)) return err("шлях до програми не в UTF-8: " + path);
  auto exec = key_file_value(exec_quote(path) + " --hidden", true);
  if (!exec) return std::move(exec).take_error();
  // Once the program is gone (a removed package), the session skips the entry.
  auto try_exec = key_file_value(path, false);
  if (!try_exec) return std::move(try_exec).take_error();
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += kNames;
  text += "TryExec=" + *try_exec + "\n";
  text += "Exec=" + *exec + "\n";
  if (!icon.empty()) text += "Icon=" + std::string(icon) + "\n";
  return text + "X-GNOME-Autostart-enabled=true\n";
}

AutostartEntry autostart_entry_state(std::string_view text) {
  bool in_entry = false;
  bool off = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim_blanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim_blanks(std::string_view(line).substr(0, eq));
    std::string value = trim_blanks(std::string_view(line).substr(eq + 1));
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false"))
      off = true;
  }
  return off ? AutostartEntry::DisabledByUser : AutostartEntry::Enabled;
}

XdgAutostart::XdgAutostart(std::string id, fs::path config_home, fs::path exe)
    : id_(std::move(id)), config_home_(std::move(config_home)), exe_(std::move(exe)) {}

Result<fs::path> XdgAutostart::entry_path() const {
  fs::path config = config_home_.empty() ? config_home_dir() : config_home_;
  if (config.empty()) return err("не знайдено домашньої теки користувача");
  return config / "autostart" / (id_ + ".desktop");
}

Result<AutostartEntry> XdgAutostart::read_entry() const {
  auto path = entry_path();
  if (!path) return std::move(path).take_error();
  std::error_code ec;
  fs::file_status st = fs::symlink_status(*path, ec);
  if (st.type() == fs::file_type::not_found) return AutostartEntry::Absent;
  if (ec) return err(with_path(*path, ec.message()));
  // The user's own folder: a link is followed, but only to a regular file.
  auto text = read_file(*path, kMaxEntryBytes, Links::Follow);
  if (!text) return err(with_path(*path, text.error()));
  return autostart_entry_state(*text);
}

Status XdgAutostart::apply(bool on) {
  auto path = entry_path();
  if (!path) return std::move(path).take_error();

  if (!on) {
    // Only an entry that would start the program is removed; whatever keeps
    // us from knowing that is reported, never taken for success.
    auto state = read_entry();
    if (!state) return std::move(state).take_error();
    if (*state != AutostartEntry::Enabled) return {};
    std::error_code ec;
    if (!fs::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory)
      return err(with_path(*path, ec.message()));
    return {};
  }

  fs::path exe = exe_;
  if (exe.empty()) {
    auto running = running_executable();
    if (!running) return std::move(running).take_error();
    exe = std::move(*running);
  }
  // Installed, the session starts the program through its link on the path
  // and shows it with the installed icon, named like the desktop entry.
  std::string icon;
  if (auto launcher = installed_launcher(exe)) {
    exe = std::move(*launcher);
    icon = id_;
  }
  auto text = autostart_entry_text(exe, icon);
  if (!text) return std::move(text).take_error();
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return err(with_path(path->parent_path(), ec.message()));
  fs::path tmp = *path;
  tmp.replace_extension("tmp");
  if (auto st = write_file_via(tmp, *path, *text, 0644); !st) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return err(with_path(*path, st.error()));
  }
  return {};
}

}  // namespace mir
