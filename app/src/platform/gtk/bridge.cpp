// The page bridge: the script the page runs first, the command channel with one
// answer per call, the window operations the page may ask for, and events.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/json.h"
#include "platform/preferred_languages.h"
#include "platform/gtk/runtime_impl.h"
#include "platform/gtk/web_engine.h"

namespace mir {

namespace {

// The desktop's preferred languages for the page's language detection.
std::string languages_json() {
  OrderedJson list = OrderedJson::array();
  for (auto& tag : preferred_languages([](const char* name) { return std::getenv(name); })) {
    list.push_back(tag);
  }
  return dump_compact(list);
}

// The page-side half of the bridge, injected before the page's own scripts.
// Replies: "1" + JSON, "0" + error text, "3" + the token of a large answer that
// the web-process extension has already parsed into the page (`arrive`), "2" +
// the token of a large answer to fetch from the page scheme. Each reply text
// comes as the message of the rejected postMessage promise (see
// PendingReply::send); a fulfilled one is WebKit's own reply to a message
// that was dropped unanswered.
constexpr std::string_view kBridgeScript = R"js((() => {
  const h = window.webkit.messageHandlers;
  const get = window.fetch.bind(window);
  const listeners = new Map();
  let next = 1;
  const fetched = (token) => get(@ANSWER_URL@ + token)
    .then((f) => (f.ok ? f.json() : Promise.reject()))
    .catch(() => Promise.reject('the answer could not be read'));
  const arrived = new Map();
  const take = (token) => {
    if (!arrived.has(token)) throw 'the answer could not be read';
    const value = arrived.get(token);
    arrived.delete(token);
    return value;
  };
  const unwrap = (r) => { const s = String(r);
    if (s[0] === '1') return JSON.parse(s.slice(1));
    if (s[0] === '3') return take(s.slice(1));
    if (s[0] === '2') return fetched(s.slice(1));
    if (s[0] === '0') throw s.slice(1);
    throw 'the answer could not be read'; };
  const send = (channel, name, args) =>
    h[channel].postMessage(JSON.stringify([String(name), args ?? {}]))
      .then(() => unwrap(''), (e) => unwrap(e?.message));
  const api = {
    label: @LABEL@,
    version: @VERSION@,
    engine: @ENGINE@,
    test: @TEST@,
    languages: Object.freeze(@LANGUAGES@),
    invoke: (name, args) => send(@COMMANDS@, name, args),
    op: (name, args) => send(@WINDOW@, name, args),
    listen(event, fn) { const id = next++; listeners.set(id, { event, fn }); return id; },
    unlisten(id) { listeners.delete(id); },
    deliver(event, payload) {
      for (const [id, l] of [...listeners]) {
        if (l.event !== event) continue;
        try { l.fn({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
    arrive(token, value, pieces) {
      arrived.set(String(token), pieces ? [].concat(...value) : value);
      // A page that never took its answers keeps only the last few.
      while (arrived.size > 4) arrived.delete(arrived.keys().next().value);
    },
  };
  Object.defineProperty(window, '__mirelanta', { value: Object.freeze(api) });
})();
)js";

std::string bridge_script(std::string_view label, std::string_view version, bool test) {
  std::string script(kBridgeScript);
  auto put = [&](std::string_view name, const std::string& value) {
    auto at = script.find(name);
    script.replace(at, name.size(), value);
  };
  put("@ANSWER_URL@", json_quote(std::string(kPageOrigin) + std::string(kAnswerPath)));
  put("@LABEL@", json_quote(label));
  put("@VERSION@", json_quote(version));
  put("@ENGINE@", json_quote(web_engine_version()));
  put("@TEST@", test ? "true" : "false");
  put("@LANGUAGES@", languages_json());
  put("@COMMANDS@", json_quote(kCommandChannel));
  put("@WINDOW@", json_quote(kWindowChannel));
  return script;
}

// Answers from this size on do not travel in the reply value, which is made a
// UTF-16 string, serialised and copied between the processes: they go through
// the answer channel, else the page fetches them from the page scheme.
constexpr std::size_t kLargeAnswerBytes = 256 * 1024;

bool from_page(Window* w) {
  const char* uri = webkit_web_view_get_uri(w->view);
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

// A message is the JSON text [name, args].
std::optional<std::pair<std::string, OrderedJson>> read_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  gchar* text = jsc_value_to_string(value);
  auto parsed = parse_json_strict(text ? text : "");
  g_free(text);
  if (!parsed || !parsed->is_array() || parsed->size() != 2 || !(*parsed)[0].is_string()) {
    return std::nullopt;
  }
  return std::make_pair((*parsed)[0].get<std::string>(), (*parsed)[1]);
}

gboolean on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw,
                    gpointer data) {
  auto* w = static_cast<Window*>(data);
  DesktopRuntime::Impl* self = w->owner;
  auto pending = std::make_shared<PendingReply>(raw);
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
  PageReply reply = [self, w, slot, asked = g_get_monotonic_time()](Result<std::string> r) {
    if (self->test_mode && r && r->size() >= kLargeAnswerBytes) {
      std::fprintf(stderr, "large answer: %zu bytes made in %.1f ms\n", r->size(),
                   static_cast<double>(g_get_monotonic_time() - asked) / 1000.0);
    }
    std::shared_ptr<PendingReply> taken;
    {
      std::lock_guard lock(slot->mutex);
      taken = std::move(slot->pending);
    }
    if (!taken) return;  // answered already
    if (std::this_thread::get_id() == self->main_thread) {
      self->send_answer(w, std::move(taken), std::move(r));
    } else {
      self->post_to_main([self, w, taken = std::move(taken), r = std::move(r)]() mutable {
        self->send_answer(w, std::move(taken), std::move(r));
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

gboolean on_window_op(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw,
                      gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto pending = std::make_shared<PendingReply>(raw);
  auto message = read_message(value);
  if (!from_page(w) || !message) {
    pending->send("0bad message");
    return TRUE;
  }
  const auto& [op, args] = *message;
  if (!w->owner->desktop.permissions.allows(w->label, op)) {
    pending->send("0operation not allowed: " + op);
    return TRUE;
  }
  w->owner->window_op(w, op, args, pending);
  return TRUE;
}

std::string arg_text(const OrderedJson& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The script is made on the caller's thread; only its delivery waits for the
// main loop, so emitting never blocks.
std::string event_script(std::string_view event, const std::string& payload) {
  return "window.__mirelanta && window.__mirelanta.deliver(" + json_quote(event) + "," +
         (payload.empty() ? std::string("null") : payload) + ");";
}

}  // namespace

PendingReply::PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}

PendingReply::~PendingReply() { webkit_script_message_reply_unref(reply); }

// A reply value would have to be made in the JavaScript context that WebKit
// holds for messages at the moment of sending, which its API does not give
// out: the context of the message is dropped and made anew after ten idle
// seconds, and a value from the old one, sent after that (a slow command, a
// file chooser left open), gets its string registered in the new context's
// table of unique strings and freed with the old context, which crashed the
// program when WebKit later let the new one go. An error message is plain text
// that reaches the page's promise as the message of its rejection, with no
// JavaScript context in this process at all, so every reply takes that way.
void PendingReply::send(const std::string& text) {
  // The message is a C string: a NUL byte (never in JSON text; perhaps in an
  // error text) would cut it short, so it becomes U+FFFD.
  if (text.find('\0') == std::string::npos) {
    return webkit_script_message_reply_return_error_message(reply, text.c_str());
  }
  std::string message = text;
  for (auto at = message.find('\0'); at != std::string::npos; at = message.find('\0', at)) {
    message.replace(at, 1, "\xEF\xBF\xBD");
  }
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

void PendingReply::send(char form, std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message += form;
  message += text;
  send(message);
}

void DesktopRuntime::Impl::send_answer(Window* w, std::shared_ptr<PendingReply> pending,
                                       Result<std::string> answer) {
  if (!answer) return pending->send('0', answer.error());
  std::string text = std::move(answer).value();
  if (text.size() < kLargeAnswerBytes) {
    text.insert(0, 1, '1');
    return pending->send(text);
  }
  if (!answers.attached() || !from_page(w)) return pending->send('2', hold_answer(std::move(text)));
  gchar* uuid = g_uuid_string_random();
  std::string token(uuid);
  g_free(uuid);
  answers.send(w->view, token, std::move(text),
               [this, pending = std::move(pending), token](bool arrived, std::string back) {
                 if (arrived) return pending->send('3', token);
                 pending->send('2', hold_answer(std::move(back)));
               });
}

void DesktopRuntime::Impl::install_bridge(Window* w) {
  std::string script = bridge_script(w->label, desktop.version, test_mode);
  WebKitUserScript* bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, bridge);
  webkit_user_script_unref(bridge);
  if (test_mode && !test_script.empty()) {
    WebKitUserScript* probe =
        webkit_user_script_new(test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
                   G_CALLBACK(on_command), w);
  g_signal_connect(w->content, ("script-message-with-reply-received::" + window_channel).c_str(),
                   G_CALLBACK(on_window_op), w);
}

void DesktopRuntime::Impl::window_op(Window* w, const std::string& op, const OrderedJson& args,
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
  } else if (op == "look_under_pointer") {
    look_under_pointer(w);
  } else if (op == "tooltips") {
    // Only an explicit false turns them off.
    const bool off = args.is_object() && args.contains("shown") && args["shown"] == false;
    show_tooltips(w, !off);
  } else if (op == "drawn") {
    page_drawn(w);
  } else if (op == "set_theme") {
    std::string theme = arg_text(args, "theme");
    gboolean dark = theme == "dark" ? TRUE : theme == "light" ? FALSE : initial_prefer_dark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  } else if (op == "set_title") {
    gtk_window_set_title(w->window, arg_text(args, "title").c_str());
  } else if (op == "pick_folder") {
    pick(w, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, arg_text(args, "title"), arg_text(args, "start"),
         {}, pending);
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

void DesktopRuntime::Impl::deliver(const std::string& label, const std::string& script) {
  for (auto& [l, w] : windows) {
    if (!label.empty() && l != label) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

Status DesktopRuntime::Impl::emit(std::string_view event, std::string payload) {
  post_to_main([this, script = event_script(event, payload)] { deliver("", script); });
  return {};
}

Status DesktopRuntime::Impl::emit_to(std::string_view label, std::string_view event,
                                     std::string payload) {
  post_to_main([this, label = std::string(label), script = event_script(event, payload)] {
    deliver(label, script);
  });
  return {};
}

}  // namespace mir
