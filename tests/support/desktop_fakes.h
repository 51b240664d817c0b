// Recording fakes of the tray, the notification service and start with the
// desktop session.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/notifier.h"
#include "platform/tray.h"

namespace mir::test {

// What a created icon shows; shared with the fake tray so tests can look at it
// after the icon moved into the application state.
struct FakeTrayView {
  TraySpec spec;  // as created
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> checked;
  std::string tooltip;
  std::vector<std::string> calls;  // "text open", "checked pause 1", "tooltip"
  std::set<std::string> failing;   // item ids whose changes fail (still recorded)
  bool shown = true;               // whether a tray shows the icon
  TrayHandlers handlers;
};

class FakeTrayIcon : public TrayIcon {
 public:
  explicit FakeTrayIcon(std::shared_ptr<FakeTrayView> v) : v_(std::move(v)) {}
  Status set_text(std::string_view id, std::string_view text) override {
    v_->calls.push_back("text " + std::string(id));
    if (v_->failing.count(std::string(id))) return err("relabel failed");
    v_->texts[std::string(id)] = std::string(text);
    return {};
  }
  Status set_checked(std::string_view id, bool checked) override {
    v_->calls.push_back("checked " + std::string(id) + (checked ? " 1" : " 0"));
    v_->checked[std::string(id)] = checked;
    return {};
  }
  Status set_tooltip(std::string_view text) override {
    v_->calls.push_back("tooltip");
    v_->tooltip = std::string(text);
    return {};
  }
  bool shown() override { return v_->shown; }

 private:
  std::shared_ptr<FakeTrayView> v_;
};

class FakeTray : public Tray {
 public:
  Result<std::unique_ptr<TrayIcon>> create_icon(const TraySpec& spec, TrayHandlers handlers) override {
    ++created;
    if (!fail.empty()) return err(fail);
    view = std::make_shared<FakeTrayView>();
    view->spec = spec;
    for (const auto& e : spec.menu) {
      view->texts[e.id] = e.text;
      if (e.kind == TrayMenuEntry::Kind::Check) view->checked[e.id] = e.checked;
    }
    view->tooltip = spec.tooltip;
    view->handlers = std::move(handlers);
    return std::unique_ptr<TrayIcon>(std::make_unique<FakeTrayIcon>(view));
  }
  std::shared_ptr<FakeTrayView> view;
  std::string fail;
  int created = 0;
};

class FakeNotifier : public Notifier {
 public:
  struct Shown {
    Notice notice;
    std::function<void()> activate;
  };
  Status show(const Notice& notice, std::function<void()> on_activated) override {
    if (!fail.empty()) return err(fail);
    shown.push_back({notice, std::move(on_activated)});
    return {};
  }
  std::vector<Shown> shown;
  std::string fail;
};

class FakeAutostart : public Autostart {
 public:
  Status apply(bool on) override {
    applied.push_back(on);
    if (!fail.empty()) return err(fail);
    return {};
  }
  std::vector<bool> applied;
  std::string fail;
};

}  // namespace mir::test
