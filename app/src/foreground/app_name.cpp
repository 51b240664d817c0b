#include "foreground/app_name.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>

#include "common/unicode.h"
#include "platform/foreground.h"

namespace mir {

namespace {

constexpr std::size_t kTitleChars = 40;

// Stem in lower case → display name. After the program's own rows, Linux
// names of the same programs, mapped only onto names already in the table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 73> kKnownAppNames{{
    {"acrobat", "Acrobat"},
    {"acrord32", "Acrobat"},
    {"brave", "Brave"},
    {"chrome", "Chrome"},
    {"claude", "Claude"},
    {"code", "VS Code"},
    {"discord", "Discord"},
    {"excel", "Excel"},
    {"explorer", "Провідник"},
    {"figma", "Figma"},
    {"firefox", "Firefox"},
    {"microsoft.photos", "Фотографії"},
    {"mirelanta", "Міреланта"},
    {"ms-teams", "Teams"},
    {"msedge", "Edge"},
    {"mspaint", "Paint"},
    {"msteams", "Teams"},
    {"notepad", "Блокнот"},
    {"notion", "Notion"},
    {"obsidian", "Obsidian"},
    {"olk", "Outlook"},
    {"onenote", "OneNote"},
    {"onenoteim", "OneNote"},
    {"opera", "Opera"},
    {"opera_gx", "Opera"},
    {"outlook", "Outlook"},
    {"paintstudio.view", "Paint"},
    {"photos", "Фотографії"},
    {"photoshop", "Photoshop"},
    {"powerpnt", "PowerPoint"},
    {"screenclippinghost", "Ножиці"},
    {"skype", "Skype"},
    {"slack", "Slack"},
    {"snippingtool", "Ножиці"},
    {"spotify", "Spotify"},
    {"systemsettings", "Параметри"},
    {"systemsettingsadminflows", "Параметри"},
    {"teams", "Teams"},
    {"telegram", "Telegram"},
    {"viber", "Viber"},
    {"whatsapp", "WhatsApp"},
    {"whatsapp.root", "WhatsApp"},
    {"winword", "Word"},
    {"zoom", "Zoom"},
    // Linux.
    {"firefox-esr", "Firefox"},
    {"firefox-bin", "Firefox"},
    {"google-chrome", "Chrome"},
    {"google-chrome-stable", "Chrome"},
    {"chromium", "Chromium"},
    {"chromium-browser", "Chromium"},
    {"brave-browser", "Brave"},
    {"microsoft-edge", "Edge"},
    {"microsoft-edge-stable", "Edge"},
    {"code-oss", "VS Code"},
    {"codium", "VS Code"},
    {"telegram-desktop", "Telegram"},
    {"teams-for-linux", "Teams"},
    {"skypeforlinux", "Skype"},
    {"zoom.real", "Zoom"},
    {"nautilus", "Провідник"},
    {"nemo", "Провідник"},
    {"caja", "Провідник"},
    {"thunar", "Провідник"},
    {"dolphin", "Провідник"},
    {"pcmanfm", "Провідник"},
    {"gnome-screenshot", "Ножиці"},
    {"spectacle", "Ножиці"},
    {"flameshot", "Ножиці"},
    {"xfce4-screenshooter", "Ножиці"},
    {"gnome-control-center", "Параметри"},
    {"gedit", "Блокнот"},
    {"gnome-text-editor", "Блокнот"},
    {"mousepad", "Блокнот"},
}};

std::optional<std::string_view> known_app_name(std::string_view lower_stem) {
  for (const auto& [stem, name] : kKnownAppNames) {
    if (stem == lower_stem) return name;
  }
  return std::nullopt;
}

bool is_frame_host(std::string_view stem) {
  constexpr std::string_view host = "applicationframehost";
  if (stem.size() != host.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = stem[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != host[i]) return false;
  }
  return true;
}

}  // namespace

std::string app_name_for_image(std::string_view image_path, const std::function<std::string()>& title) {
  const std::string stem = std::filesystem::path(image_path).stem().string();
  if (stem.empty()) return std::string(kOtherApp);
  if (is_frame_host(stem)) {
    std::string trimmed = trim_white(title ? title() : std::string());
    return trimmed.empty() ? std::string(kOtherApp) : cp_take(trimmed, kTitleChars);
  }
  if (auto name = known_app_name(lower_full(stem))) return std::string(*name);
  return upper_first(stem);
}

std::optional<std::string> process_image_path(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  // A program replaced on disk while it runs (a package upgrade) still names itself.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target;
}

NativeWindow foreground_window(ForegroundWindows* windows) {
  if (!windows) return 0;
  const NativeWindow window = windows->active_window();
  return window != 0 && windows->is_shown(window) ? window : 0;
}

std::string foreground_app_name(ForegroundWindows* windows) {
  const NativeWindow window = foreground_window(windows);
  if (window == 0) return std::string(kOtherApp);
  const auto pid = windows->window_pid(window);
  if (!pid || *pid == 0) return std::string(kOtherApp);
  const auto image = process_image_path(*pid);
  if (!image) return std::string(kOtherApp);
  return app_name_for_image(*image, [&] { return windows->window_title(window); });
}

}  // namespace mir
