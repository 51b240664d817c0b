// Inside the GTK runtime: one Impl holds the windows, the web context and the
// page bridge. Its parts live by facility: runtime.cpp (the application
// handle and the loop), windows.cpp, bridge.cpp (commands and events),
// schemes.cpp (the page and local-file schemes) and dialogs.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/desktop_spec.h"
#include "platform/event_sink.h"
#include "platform/gtk/answer_channel.h"
#include "platform/gtk/launcher.h"
#include "platform/gtk/runtime.h"
#include "platform/local_file_scope.h"

namespace mir {

inline constexpr std::string_view kPageScheme = "mirelanta";
inline constexpr std::string_view kPageOrigin = "mirelanta://app";
inline constexpr std::string_view kCommandChannel = "mirelanta";
inline constexpr std::string_view kWindowChannel = "mirelanta_window";
// Where the page fetches an answer too large for a reply value.
inline constexpr std::string_view kAnswerPath = "/.answer/";

std::string json_quote(std::string_view text);

// One answer to one script message (the forms are listed with the bridge
// script in bridge.cpp). Holds no JavaScript value or context: see send.
struct PendingReply {
  WebKitScriptMessageReply* reply;

  explicit PendingReply(WebKitScriptMessageReply* r);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text);
  // The form's digit, then the text ("1" and a JSON value, "2" and a token...).
  void send(char form, std::string_view text);
};

struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::function<void()> on_close;
  bool minimized = false;
  guint hide_check = 0;  // a pending check after a focus loss (hide_on_focus_out)
  int last_width = 0, last_height = 0;
  bool tooltips = true;  // false while the page shows a menu or a dialog
  // Mapped out of sight for its page's first drawing (drawn_while_hidden),
  // and where it was before.
  bool out_of_sight = false;
  int home_x = 0, home_y = 0;
  // That drawing waits for the page of window `drawn_after` (WindowSpec).
  std::string drawn_after;
  bool page_drawn = false;  // the page told it is drawn
  DesktopRuntime::Impl* owner = nullptr;
};

struct DesktopRuntime::Impl : AppHandle, EventSink {
  const DesktopSpec& desktop;
  std::thread::id main_thread = std::this_thread::get_id();
  WebKitWebContext* web_context = nullptr;
  WebKitWebView* first_view = nullptr;  // the web process every window's page shares
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  LocalFileScope scope;
  GioLauncher gio_launcher;
  InvokeHandler invoke;
  bool test_mode = false;
  std::string test_script;
  // Large answers waiting for their page to fetch them, by one-time token.
  struct HeldAnswer {
    std::string text;
    gint64 made_us;
  };
  std::map<std::string, HeldAnswer, std::less<>> held_answers;
  AnswerChannel answers;
  gboolean initial_prefer_dark = FALSE;

  explicit Impl(const DesktopSpec& d) : desktop(d) {}

  // ---- AppHandle (windows.cpp, runtime.cpp) --------------------------------
  Window* find(std::string_view label);
  Window* in_sight(std::string_view label);
  bool has_window(std::string_view label) override { return find(label) != nullptr; }
  Status create_window(const WindowSpec& spec) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) override;
  bool is_window_minimized(std::string_view label) override;
  Status set_window_size(std::string_view label, double width, double height) override;
  Status center_window(std::string_view label) override;
  std::optional<MonitorInfo> window_monitor(std::string_view label) override;
  Status move_window(std::string_view label, std::int32_t x, std::int32_t y) override;
  std::optional<std::pair<double, double>> cursor_position() override;
  std::optional<WorkArea> monitor_at(std::int32_t x, std::int32_t y) override;
  void on_close_request(std::string_view label, std::function<void()> handler) override;
  void post_to_main(std::function<void()> fn) override;
  [[noreturn]] void exit(int code) override;
  EventSink& events() override { return *this; }
  Launcher& launcher() override { return gio_launcher; }
  LocalFileScope& file_scope() override { return scope; }

  // ---- EventSink (bridge.cpp) ---------------------------------------------
  void deliver(const std::string& label, const std::string& script);
  Status emit(std::string_view event, std::string payload) override;
  Status emit_to(std::string_view label, std::string_view event, std::string payload) override;

  // ---- bridge (bridge.cpp) -------------------------------------------------
  // The page's half of the bridge and the two message channels of one window.
  void install_bridge(Window* w);
  void window_op(Window* w, const std::string& op, const OrderedJson& args,
                 const std::shared_ptr<PendingReply>& pending);
  // Sends a command's outcome; a large answer goes through the answer channel,
  // else it is held for the page to fetch.
  void send_answer(Window* w, std::shared_ptr<PendingReply> pending, Result<std::string> answer);

  // ---- schemes (schemes.cpp) -----------------------------------------------
  void register_schemes();
  // Called on the main thread; the token is good for one fetch.
  std::string hold_answer(std::string text);

  // ---- dialogs (dialogs.cpp) -----------------------------------------------
  static void start_drag(Window* w);
  static void look_under_pointer(Window* w);
  static void watch_tooltips(Window* w);
  static void show_tooltips(Window* w, bool shown);
  void pick(Window* w, GtkFileChooserAction action, const std::string& title,
            const std::string& start, const std::string& filter_name,
            const std::shared_ptr<PendingReply>& pending);

  // ---- windows (windows.cpp) -----------------------------------------------
  GdkMonitor* monitor_of(Window* w);
  Result<Window*> make_window(const WindowSpec& spec);
  // The first drawing of a hidden window's page, out of sight, and its end.
  static void draw_out_of_sight(Window* w);
  static void end_out_of_sight(Window* w);
  // Window `w`'s page is drawn: its own drawing out of sight ends, and those
  // that waited for it begin.
  void page_drawn(Window* w);

  Status start();
};

}  // namespace mir
