/*
 * Process-wide state of the quick-paste hotkey, kept in three globals, each behind its own mutex.
 * hotkey_status reads the hotkey and the error under separate locks, so the pair it returns is not
 * taken atomically.
 */
#include "quick/hotkey_state.h"

#include <mutex>

namespace mir {

namespace {

std::mutex g_hotkey_mutex;
std::string g_hotkey;
std::mutex g_error_mutex;
std::optional<std::string> g_error;
std::mutex g_pause_mutex;
// None outside a pause; during a pause, whether the hotkey was grabbed when the pause began.
std::optional<bool> g_pause;

}  // namespace

OrderedJson hotkey_status_json(const HotkeyStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["hotkey"] = s.hotkey;
  j["ok"] = s.ok;
  // A missing error becomes JSON null rather than an absent key.
  j["error"] = s.error ? OrderedJson(*s.error) : OrderedJson(nullptr);
  return j;
}

void set_current_hotkey(std::string hotkey) {
  std::lock_guard lock(g_hotkey_mutex);
  g_hotkey = std::move(hotkey);
}

std::string current_hotkey() {
  std::lock_guard lock(g_hotkey_mutex);
  // An unset or empty stored text reads as the default, so callers never see "".
  return g_hotkey.empty() ? std::string(kDefaultHotkey) : g_hotkey;
}

void set_hotkey_error(std::optional<std::string> error) {
  std::lock_guard lock(g_error_mutex);
  g_error = std::move(error);
}

std::optional<std::string> hotkey_error() {
  std::lock_guard lock(g_error_mutex);
  return g_error;
}

HotkeyStatus hotkey_status() {
  HotkeyStatus s;
  s.hotkey = current_hotkey();
  s.error = hotkey_error();
  // `ok` depends only on whether an error is stored, not on any pause.
  s.ok = !s.error;
  return s;
}

void set_hotkey_pause(std::optional<bool> held) {
  std::lock_guard lock(g_pause_mutex);
  g_pause = held;
}

std::optional<bool> hotkey_pause() {
  std::lock_guard lock(g_pause_mutex);
  return g_pause;
}

}  // namespace mir
