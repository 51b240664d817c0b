#include "platform/gtk/runtime.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/data_home.h"
#include "common/files.h"
#include "platform/event_sink.h"
#include "platform/gtk/launcher.h"
#include "platform/local_file_scope.h"
#include "platform/page_files.h"
#include "platform/x11/server_time.h"
#include "shell/app_context.h"

namespace mir {

namespace {

constexpr std::string_view kPageScheme = "mirelanta";
constexpr std::string_view kPageOrigin = "mirelanta://app";
constexpr std::string_view kCommandChannel = "mirelanta";
// Where the page fetches an answer too large for a reply value.
constexpr std::string_view kAnswerPath = "/.answer/";
constexpr std::string_view kWindowChannel = "mirelanta_window";

// Only the program's own schemes: the page from the embedded files, pictures
// from the local-file scheme, inline styles for the components' style attributes.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' mirelanta-file: data: blob:; font-src 'self' data:; connect-src 'self'; "
    "media-src 'self' mirelanta-file:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'";

std::string json_quote(std::string_view text) { return dump_compact(Json(std::string(text))); }

// The page-side half of the bridge, injected before the page's own scripts.
std::string bridge_script(std::string_view label, std::string_view version, bool test) {
  std::string answer_url = std::string(kPageOrigin) + std::string(kAnswerPath);
  return "(() => {\n"
         "  const h = window.webkit.messageHandlers;\n"
         "  const get = window.fetch.bind(window);\n"
         "  const listeners = new Map();\n"
         "  let next = 1;\n"
         "  const fetched = (token) => get(" + json_quote(answer_url) + " + token)\n"
         "    .then((f) => (f.ok ? f.json() : Promise.reject()))\n"
         "    .catch(() => Promise.reject('the answer could not be read'));\n"
         "  const unwrap = (r) => { const s = String(r);\n"
         "    if (s[0] === '1') return JSON.parse(s.slice(1));\n"
         "    if (s[0] === '2') return fetched(s.slice(1));\n"
         "    throw s.slice(1); };\n"
         "  const send = (channel, name, args) =>\n"
         "    h[channel].postMessage(JSON.stringify([String(name), args ?? {}])).then(unwrap);\n"
         "  const api = {\n"
         "    label: " + json_quote(label) + ",\n"
         "    version: " + json_quote(version) + ",\n"
         "    test: " + (test ? "true" : "false") + ",\n"
         "    invoke: (name, args) => send('" + std::string(kCommandChannel) + "', name, args),\n"
         "    op: (name, args) => send('" + std::string(kWindowChannel) + "', name, args),\n"
         "    listen(event, fn) { const id = next++; listeners.set(id, { event, fn }); return id; },\n"
         "    unlisten(id) { listeners.delete(id); },\n"
         "    deliver(event, payload) {\n"
         "      for (const [id, l] of [...listeners]) {\n"
         "        if (l.event !== event) continue;\n"
         "        try { l.fn({ event, id, payload }); } catch (e) { console.error(e); }\n"
         "      }\n"
         "    },\n"
         "  };\n"
         "  Object.defineProperty(window, '__mirelanta', { value: Object.freeze(api) });\n"
         "})();\n";
}

// One answer to one script message: "1" + JSON, "0" + error text, or "2" + the
// token under which a large answer waits to be fetched from the page scheme.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text) {
    // The value copies the bytes at once.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Answers from this size on are fetched by the page as a byte stream: a reply
// value is made a UTF-16 string, serialised and copied between the processes,
// which costs seconds for the shot list of a large library.
constexpr std::size_t kFetchedAnswerBytes = 256 * 1024;
// A page that went away before fetching its answers leaves them this long, and
// no more than this many wait at once (the oldest goes first).
constexpr gint64 kFetchedAnswerKeepUs = 60 * G_USEC_PER_SEC;
constexpr std::size_t kFetchedAnswersHeld = 16;

// A command's outcome on its way to the page: the reply's text, or the JSON text
// of a large answer (never copied: it is moved into the stream that serves it).
struct Outcome {
  bool fetched = false;
  std::string text;
};

Outcome encode_answer(CommandResult r) {
  if (!r) return {false, "0" + r.error()};
  Answer a = std::move(r).value();
  std::string text = a.raw.empty() ? dump_compact(a.json) : std::move(a.raw);
  if (text.size() >= kFetchedAnswerBytes) return {true, std::move(text)};
  text.insert(0, 1, '1');
  return {false, std::move(text)};
}

void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& type) {
  auto* heap = new std::string(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

}  // namespace

struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::function<void()> on_close;
  bool minimized = false;
  int last_width = 0, last_height = 0;
  DesktopRuntime::Impl* owner = nullptr;
};

struct DesktopRuntime::Impl : AppHandle, EventSink {
  const AppContext& context;
  std::thread::id main_thread = std::this_thread::get_id();
  WebKitWebContext* web_context = nullptr;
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
  gboolean initial_prefer_dark = FALSE;

  explicit Impl(const AppContext& c) : context(c) {}

  // ---- AppHandle --------------------------------------------------------

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  bool has_window(std::string_view label) override { return find(label) != nullptr; }

  Status create_window(const WindowSpec& spec) override {
    auto w = make_window(spec);
    if (!w) return std::move(w).take_error();
    return {};
  }

  Status show_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return err("no window " + std::string(label));
    gtk_widget_show(GTK_WIDGET(w->window));
    return {};
  }
  Status hide_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return err("no window " + std::string(label));
    gtk_widget_hide(GTK_WIDGET(w->window));
    return {};
  }
  Status unminimize_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return err("no window " + std::string(label));
    gtk_window_deiconify(w->window);
    return {};
  }
  Status focus_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return err("no window " + std::string(label));
    guint32 time = x11_server_time(gtk_widget_get_window(GTK_WIDGET(w->window)));
    gtk_window_present_with_time(w->window, time);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  }
  bool is_window_visible(std::string_view label) override {
    Window* w = find(label);
    return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
  }
  bool is_window_minimized(std::string_view label) override {
    Window* w = find(label);
    return w && w->minimized;
  }
  Status set_window_size(std::string_view label, double width, double height) override {
    Window* w = find(label);
    if (!w) return err("no window " + std::string(label));
    gtk_window_resize(w->window, static_cast<int>(std::lround(width)),
                      static_cast<int>(std::lround(height)));
    return {};
  }
  GdkMonitor* monitor_of(Window* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    GdkMonitor* m = nullptr;
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window))) {
      m = gdk_display_get_monitor_at_window(display, gw);
    }
    if (!m) m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return m;
  }
  Status center_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return err("no window " + std::string(label));
    GdkMonitor* m = monitor_of(w);
    if (!m) return err("no monitor");
    GdkRectangle area;
    gdk_monitor_get_workarea(m, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    gtk_window_move(w->window, area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
    return {};
  }
  std::optional<MonitorInfo> window_monitor(std::string_view label) override {
    Window* w = find(label);
    if (!w) return std::nullopt;
    GdkMonitor* m = monitor_of(w);
    if (!m) return std::nullopt;
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    double scale = gdk_monitor_get_scale_factor(m);
    return MonitorInfo{g.width * scale, g.height * scale, scale};
  }
  void on_close_request(std::string_view label, std::function<void()> handler) override {
    if (Window* w = find(label)) w->on_close = std::move(handler);
  }

  void post_to_main(std::function<void()> fn) override {
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  [[noreturn]] void exit(int code) override {
    std::fflush(nullptr);
    ::_exit(code);
  }

  EventSink& events() override { return *this; }
  Launcher& launcher() override { return gio_launcher; }
  LocalFileScope& file_scope() override { return scope; }

  // ---- EventSink --------------------------------------------------------

  // The script is made on the caller's thread; only its delivery waits for the
  // main loop, so emitting never blocks.
  static std::string event_script(std::string_view event, const std::string& payload) {
    return "window.__mirelanta && window.__mirelanta.deliver(" + json_quote(event) + "," +
           (payload.empty() ? std::string("null") : payload) + ");";
  }
  void deliver(const std::string& label, const std::string& script) {
    for (auto& [l, w] : windows) {
      if (!label.empty() && l != label) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }
  Status emit(std::string_view event, std::string payload) override {
    post_to_main([this, script = event_script(event, payload)] { deliver("", script); });
    return {};
  }
  Status emit_to(std::string_view label, std::string_view event, std::string payload) override {
    post_to_main([this, label = std::string(label), script = event_script(event, payload)] {
      deliver(label, script);
    });
    return {};
  }

  // ---- schemes ------------------------------------------------------------

  // Called on the main thread; the token is good for one fetch.
  std::string hold_answer(std::string text) {
    gint64 now = g_get_monotonic_time();
    std::erase_if(held_answers, [now](const auto& entry) {
      return now - entry.second.made_us > kFetchedAnswerKeepUs;
    });
    while (held_answers.size() >= kFetchedAnswersHeld) {
      held_answers.erase(std::min_element(
          held_answers.begin(), held_answers.end(),
          [](const auto& a, const auto& b) { return a.second.made_us < b.second.made_us; }));
    }
    gchar* uuid = g_uuid_string_random();
    std::string token(uuid);
    g_free(uuid);
    held_answers.emplace(token, HeldAnswer{std::move(text), now});
    return token;
  }

  void send_outcome(PendingReply& pending, Outcome outcome) {
    if (outcome.fetched) {
      pending.send("2" + hold_answer(std::move(outcome.text)));
    } else {
      pending.send(outcome.text);
    }
  }

  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix = std::string(kPageOrigin) + "/";
    const PageFile* file = nullptr;
    if (uri.starts_with(prefix)) {
      std::string path = uri.substr(prefix.size() - 1);
      path = path.substr(0, path.find_first_of("?#"));
      if (path.starts_with(kAnswerPath)) {
        auto held = self->held_answers.find(std::string_view(path).substr(kAnswerPath.size()));
        if (held == self->held_answers.end()) return finish_not_found(request, uri.c_str());
        std::string text = std::move(held->second.text);
        self->held_answers.erase(held);
        return finish_with_bytes(request, std::move(text), "application/json");
      }
      file = find_page_file(self->context.page_files, path);
    }
    if (!file) return finish_not_found(request, uri.c_str());
    auto bytes = decode_page_file(*file);
    if (!bytes) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().c_str());
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    finish_with_bytes(request, std::move(*bytes), std::string(file->content_type));
  }

  static void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto fail = [&](GIOErrorEnum code, const std::string& text) {
      GError* e = g_error_new_literal(G_IO_ERROR, code, text.c_str());
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
    };
    auto path = self->scope.check_url(uri);
    if (!path) {
      fail(G_IO_ERROR_PERMISSION_DENIED, path.error());
      return;
    }
    // The checked path has no links left; refuse one that appeared since.
    int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      fail(G_IO_ERROR_NOT_FOUND, "not found");
      return;
    }
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    std::string type(content_type_for(path->string()));
    webkit_uri_scheme_request_finish(request, stream, st.st_size, type.c_str());
    g_object_unref(stream);
  }

  // ---- bridge -------------------------------------------------------------

  static bool from_page(Window* w) {
    const char* uri = webkit_web_view_get_uri(w->view);
    return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
  }

  // A message is the JSON text [name, args].
  static std::optional<std::pair<std::string, OrderedJson>> read_message(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    gchar* text = jsc_value_to_string(value);
    auto parsed = parse_json_strict(text ? text : "");
    g_free(text);
    if (!parsed || !parsed->is_array() || parsed->size() != 2 || !(*parsed)[0].is_string()) {
      return std::nullopt;
    }
    return std::make_pair((*parsed)[0].get<std::string>(), (*parsed)[1]);
  }

  static gboolean on_command(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* raw, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->owner;
    auto pending = std::make_shared<PendingReply>(raw, jsc_value_get_context(value));
    auto message = read_message(value);
    if (!from_page(w) || !message) {
      pending->send("0bad message");
      return TRUE;
    }
    // The reply object belongs to WebKit and may only be touched, and let go,
    // on the main thread: an answer from a worker carries it there.
    struct Slot {
      std::mutex mutex;
      std::shared_ptr<PendingReply> pending;
    };
    auto slot = std::make_shared<Slot>();
    slot->pending = std::move(pending);
    Reply reply = [self, slot](CommandResult r) {
      std::shared_ptr<PendingReply> taken;
      {
        std::lock_guard lock(slot->mutex);
        taken = std::move(slot->pending);
      }
      if (!taken) return;  // answered already
      Outcome outcome = encode_answer(std::move(r));
      if (std::this_thread::get_id() == self->main_thread) {
        self->send_outcome(*taken, std::move(outcome));
      } else {
        self->post_to_main([self, taken = std::move(taken), outcome = std::move(outcome)]() mutable {
          self->send_outcome(*taken, std::move(outcome));
        });
      }
    };
    if (!self->invoke) {
      reply(err("not ready"));
      return TRUE;
    }
    self->invoke(w->label, message->first, message->second, std::move(reply));
    return TRUE;
  }

  static gboolean on_window_op(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* raw, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto pending = std::make_shared<PendingReply>(raw, jsc_value_get_context(value));
    auto message = read_message(value);
    if (!from_page(w) || !message) {
      pending->send("0bad message");
      return TRUE;
    }
    const auto& [op, args] = *message;
    if (!w->owner->context.permissions.allows(w->label, op)) {
      pending->send("0operation not allowed: " + op);
      return TRUE;
    }
    w->owner->window_op(w, op, args, pending);
    return TRUE;
  }

  static std::string arg_text(const OrderedJson& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  void window_op(Window* w, const std::string& op, const OrderedJson& args,
                 const std::shared_ptr<PendingReply>& pending) {
    if (op == "minimize") {
      gtk_window_iconify(w->window);
    } else if (op == "toggle_maximize") {
      if (gtk_window_is_maximized(w->window)) gtk_window_unmaximize(w->window);
      else gtk_window_maximize(w->window);
    } else if (op == "close") {
      // The same path as the window manager's close button.
      gtk_window_close(w->window);
    } else if (op == "is_maximized") {
      pending->send(gtk_window_is_maximized(w->window) ? "1true" : "1false");
      return;
    } else if (op == "start_dragging") {
      start_drag(w);
    } else if (op == "set_theme") {
      std::string theme = arg_text(args, "theme");
      gboolean dark = theme == "dark" ? TRUE : theme == "light" ? FALSE : initial_prefer_dark;
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    } else if (op == "set_title") {
      gtk_window_set_title(w->window, arg_text(args, "title").c_str());
    } else if (op == "pick_folder") {
      pick(w, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, arg_text(args, "title"),
           arg_text(args, "start"), {}, pending);
      return;
    } else if (op == "pick_images") {
      pick(w, GTK_FILE_CHOOSER_ACTION_OPEN, arg_text(args, "title"), {}, arg_text(args, "filter"),
           pending);
      return;
    } else {
      pending->send("0unknown operation: " + op);
      return;
    }
    pending->send("1null");
  }

  static void start_drag(Window* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w->window, 1, x, y, gtk_get_current_event_time());
  }

  struct Picker {
    std::shared_ptr<PendingReply> pending;
    bool folder;
  };

  void pick(Window* w, GtkFileChooserAction action, const std::string& title,
            const std::string& start, const std::string& filter_name,
            const std::shared_ptr<PendingReply>& pending) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), w->window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (folder && !start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (!folder) {
      gtk_file_chooser_set_select_multiple(chooser, TRUE);
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, filter_name.c_str());
      for (const char* ext : {"png", "jpg", "jpeg", "webp", "bmp", "gif", "jfif"}) {
        std::string lower = std::string("*.") + ext, upper = lower;
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, lower.c_str());
        gtk_file_filter_add_pattern(filter, upper.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    auto* state = new Picker{pending, folder};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Picker> p(static_cast<Picker*>(data));
                       GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                       if (p->folder) {
                         gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(c)
                                                                        : nullptr;
                         p->pending->send(path ? "1" + json_quote(path) : std::string("1null"));
                         g_free(path);
                       } else {
                         Json list = Json::array();
                         if (response == GTK_RESPONSE_ACCEPT) {
                           GSList* files = gtk_file_chooser_get_filenames(c);
                           for (GSList* f = files; f; f = f->next) {
                             list.push_back(static_cast<char*>(f->data));
                           }
                           g_slist_free_full(files, g_free);
                         }
                         p->pending->send("1" + dump_compact(list));
                       }
                       g_object_unref(d);
                     }),
                     state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // ---- windows ------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        // A dropped file or a link must never replace the page.
        if (uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/")) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
          webkit_policy_decision_ignore(decision);  // no downloads
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // No window is ever destroyed by a close request: "main" follows its close
    // rule once the setup step has set it; every other window (the quick
    // window) is hidden.
    if (w->on_close) {
      w->on_close();
    } else {
      gtk_widget_hide(GTK_WIDGET(w->window));
    }
    return TRUE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event->width != w->last_width || event->height != w->last_height) {
      w->last_width = event->width;
      w->last_height = event->height;
      Json size{{"width", event->width}, {"height", event->height}};
      (void)w->owner->emit_to(w->label, "mirelanta:resized", dump_compact(size));
    }
    return FALSE;
  }

  Result<Window*> make_window(const WindowSpec& spec) {
    if (find(spec.label)) return err("a window labelled " + spec.label + " exists");
    auto w = std::make_unique<Window>();
    w->label = spec.label;
    w->owner = this;

    w->content = webkit_user_content_manager_new();
    std::string script = bridge_script(spec.label, context.version, test_mode);
    WebKitUserScript* bridge = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, bridge);
    webkit_user_script_unref(bridge);
    if (test_mode && !test_script.empty()) {
      WebKitUserScript* probe = webkit_user_script_new(
          test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(w->content, probe);
      webkit_user_script_unref(probe);
    }
    std::string command_channel(kCommandChannel), window_channel(kWindowChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        w->content, command_channel.c_str(), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        w->content, window_channel.c_str(), nullptr);
    g_signal_connect(w->content, ("script-message-with-reply-received::" + command_channel).c_str(),
                     G_CALLBACK(on_command), w.get());
    g_signal_connect(w->content, ("script-message-with-reply-received::" + window_channel).c_str(),
                     G_CALLBACK(on_window_op), w.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, test_mode);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                           "user-content-manager", w->content, "settings",
                                           settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->window, spec.title.c_str());
    gtk_window_set_default_size(w->window, static_cast<int>(std::lround(spec.width)),
                                static_cast<int>(std::lround(spec.height)));
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(std::lround(spec.min_width));
      hints.min_height = static_cast<int>(std::lround(spec.min_height));
      gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(w->window, spec.decorations);
    gtk_window_set_resizable(w->window, spec.resizable);
    gtk_window_set_keep_above(w->window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(w->window, spec.skip_taskbar);
    gtk_window_set_focus_on_map(w->window, spec.focus);
    if (spec.centered) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_state), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());

    std::string url = std::string(kPageOrigin) + spec.url;
    webkit_web_view_load_uri(w->view, url.c_str());
    if (spec.visible) gtk_widget_show(GTK_WIDGET(w->window));

    Window* raw = w.get();
    windows.emplace(spec.label, std::move(w));
    return raw;
  }

  Status start() {
    // One context for every window, so they share the page's storage.
    std::filesystem::path base = data_home_dir() / "webview";
    std::string data_dir = (base / "data").string(), cache_dir = (base / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    std::string page(kPageScheme), files(kFileScheme);
    webkit_web_context_register_uri_scheme(web_context, page.c_str(), serve_page, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context, files.c_str(), serve_local_file, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, files.c_str());

    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 &initial_prefer_dark, nullptr);

    if (!context.icon_png.empty()) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (loader) {
        auto* bytes = reinterpret_cast<const guchar*>(context.icon_png.data());
        if (gdk_pixbuf_loader_write(loader, bytes, context.icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
          if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
            gtk_window_set_default_icon(icon);
          }
        }
        g_object_unref(loader);
      }
    }
    return {};
  }
};

DesktopRuntime::DesktopRuntime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopRuntime::~DesktopRuntime() = default;

Result<std::unique_ptr<DesktopRuntime>> DesktopRuntime::create(const AppContext& context, int& argc,
                                                               char**& argv) {
  if (!gtk_init_check(&argc, &argv)) {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wl || !*wl)) {
      return err(
          "no graphical display: DISPLAY and WAYLAND_DISPLAY are not set; start Mirelanta in a "
          "desktop session");
    }
    return err(std::string("cannot open the display ") + (x && *x ? x : wl));
  }
  auto impl = std::make_unique<Impl>(context);
  const char* probe = std::getenv("MIRELANTA_TEST_PROBE");
  impl->test_mode = probe && *probe;
  if (impl->test_mode) {
    if (const char* script = std::getenv("MIRELANTA_TEST_SCRIPT"); script && *script) {
      auto text = read_file(script);
      if (!text) return std::move(text).take_error();
      impl->test_script = std::move(*text);
    }
  }
  if (auto st = impl->start(); !st) return std::move(st).take_error();
  return std::unique_ptr<DesktopRuntime>(new DesktopRuntime(std::move(impl)));
}

AppHandle& DesktopRuntime::app() { return *impl_; }

void DesktopRuntime::set_invoke_handler(InvokeHandler handler) { impl_->invoke = std::move(handler); }

void DesktopRuntime::watch_fd(int fd, std::function<void()> on_readable) {
  auto* job = new std::function<void()>(std::move(on_readable));
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int DesktopRuntime::run(const std::function<Status()>& setup) {
  auto main = impl_->make_window(impl_->context.main);
  if (!main) {
    std::fprintf(stderr, "Міреланта: window \"main\" could not be created: %s\n",
                 main.error().c_str());
    return 101;
  }
  if (auto st = setup(); !st) {
    std::fprintf(stderr, "Міреланта: the setup step failed: %s\n", st.error().c_str());
    return 101;
  }
  gtk_main();
  return 0;
}

}  // namespace mir
