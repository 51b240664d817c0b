// The tray on the desktop: a StatusNotifierItem through libayatana-appindicator3
// where the session has a host for such items (the menu is then shown by the
// host, which opens it on a left click too: the program is not told of
// clicks), else an XEmbed status icon that follows the program's click rule
// (left click to the handler, right click opens the menu).
#pragma once

#include <string>

#include "platform/tray.h"

namespace mir {

class GtkTray : public Tray {
 public:
  // `app_id` names the item towards the host and the folder of its image.
  explicit GtkTray(std::string app_id) : app_id_(std::move(app_id)) {}
  Result<std::unique_ptr<TrayIcon>> create_icon(const TraySpec& spec,
                                                TrayHandlers handlers) override;

 private:
  std::string app_id_;
};

}  // namespace mir
