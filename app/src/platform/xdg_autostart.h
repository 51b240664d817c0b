// Start with the desktop session through an XDG autostart entry,
// <config home>/autostart/<id>.desktop, that runs the program with "--hidden".
//
// Switching on writes the whole entry (through "<id>.tmp" and a rename), so an
// entry the user switched off in the session settings is switched on again.
// Switching off removes the entry only while it is on: one the user switched
// off (Hidden=true or X-GNOME-Autostart-enabled=false) stays as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/autostart.h"

namespace mir {

enum class AutostartEntry { Absent, Enabled, DisabledByUser };

class XdgAutostart : public Autostart {
 public:
  // Empty `config_home`: the user's configuration folder at each call; empty
  // `exe`: the running program. An installed program is started through its
  // link on the path (install_layout.h).
  explicit XdgAutostart(std::string id, std::filesystem::path config_home = {},
                        std::filesystem::path exe = {});

  Status apply(bool on) override;

  Result<std::filesystem::path> entry_path() const;
  Result<AutostartEntry> read_entry() const;

 private:
  std::string id_;
  std::filesystem::path config_home_;
  std::filesystem::path exe_;
};

// The entry that starts `exe` with "--hidden", with `icon` when not empty; an
// error for a path that an entry cannot carry (not UTF-8, or with control
// characters other than tab and line breaks).
Result<std::string> autostart_entry_text(const std::filesystem::path& exe,
                                         std::string_view icon = {});

// What an entry's text says: on, or switched off by the user.
AutostartEntry autostart_entry_state(std::string_view text);

}  // namespace mir
