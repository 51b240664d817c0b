// The facts a problem report carries about the program and the machine, the
// page's preview of them, and masking of the user's home folder in any text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "library/state.h"
#include "quick/hotkey_state.h"

namespace mir {

// What the page tells about itself; every key optional. An array of at most
// four texts fills lang, theme, screen, webview in that order.
struct UiInfo {
  std::string lang, theme, screen, webview;
};
Result<UiInfo> read_ui_info(const OrderedJson& v);

// What the report says besides the library and the page.
struct ProgramFacts {
  std::string version;     // the program's
  std::string system;      // the system's name and version (`system_version_text`)
  std::string web_engine_version;  // WebKitGTK's, for a page that names none
  bool engine_found = false;
  HotkeyStatus hotkey;
};

// PRETTY_NAME of os-release (/etc, else /usr/lib), else NAME and VERSION, else
// "Linux (версію не вдалося визначити)".
std::string system_version_text(const std::filesystem::path& os_release = {});

// Every occurrence of the home folder, also in its JSON-escaped form, becomes
// "~". A home of two bytes or fewer masks nothing.
std::string hide_user_profile(std::string_view text);
std::string hide_user_profile(std::string_view text, std::string_view home);

// Ten lines, no line end after the last, home folder masked. The caller holds
// the library lock.
std::string program_info_text(const LibraryState& state, const ProgramFacts& facts,
                              const UiInfo& ui);

// Command `report_preview`: the text, or the poisoned-lock text.
Result<std::string> report_preview(const SharedLibrary& lib, ProgramFacts facts, const UiInfo& ui);

}  // namespace mir
