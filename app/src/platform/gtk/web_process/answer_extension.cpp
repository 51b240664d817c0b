// The page's half of the answer channel (see answer_protocol.h): a web-process
// extension of WebKitGTK, loaded into every web process of the program. It
// maps the memory file of a large answer, parses the text with JavaScriptCore
// straight into the page's world (a large array in pieces, which the bridge
// joins) and gives the value to the page's bridge, so that tens of megabytes
// never pass through WebKit's loader.
//
// It serves only the program's own page and refuses anything else: another
// message name, another page or frame, parameters of another shape, anything
// but exactly one memory file sealed against change, a length that does not
// fit the file, a text that is not one NUL-terminated string.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/answer_file.h"
#include "platform/gtk/answer_protocol.h"

namespace {

std::string page_origin;  // "scheme://host", from the program
bool log_timings = false;

constexpr const char* kContextKey = "mirelanta-page-world";
// Large arrays are parsed in pieces of about this size (see array_pieces).
constexpr std::size_t kPieceBytes = 256 * 1024;

bool is_own_page(const char* uri) {
  return uri && !page_origin.empty() && std::string_view(uri).starts_with(page_origin + "/");
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) g_object_unref(p);
  }
};

// Takes the pending exception of the context as a text, if there is one.
std::string exception_text(JSCContext* context) {
  JSCException* e = jsc_context_get_exception(context);
  if (!e) return {};
  std::string text = jsc_exception_get_message(e) ? jsc_exception_get_message(e) : "exception";
  jsc_context_clear_exception(context);
  return text;
}

// Empty when the value arrived in the page, else why not.
std::string receive(WebKitWebPage* page, WebKitUserMessage* message) {
  auto start = std::chrono::steady_clock::now();
  if (!is_own_page(webkit_web_page_get_uri(page))) return "not the program's page";
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)"))) return "bad parameters";
  const char* token_text = nullptr;
  guint64 length = 0;
  g_variant_get(params, "(&st)", &token_text, &length);
  std::string token = token_text ? token_text : "";
  if (!mir::is_answer_token(token)) return "bad token";

  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return "expected one file";
  Fd file{g_unix_fd_list_get(fds, 0, nullptr)};  // a duplicate of our own
  if (file.fd < 0) return "the file could not be taken";
  auto mapped = mir::MappedAnswer::map(file.fd, length);
  if (!mapped) return mapped.error();

  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!context) return "no script context";
  auto ready = std::chrono::steady_clock::now();
  std::string_view text(mapped->text(), length);
  auto pieces = mir::array_pieces(text, kPieceBytes);
  Ref<JSCValue> value;
  bool whole = true;
  if (pieces.empty()) {
    value.p = jsc_value_new_from_json(context, mapped->text());
  } else {
    // The pieces' arrays, joined by the page's bridge.
    value.p = jsc_value_new_array(context, G_TYPE_NONE);
    std::string piece;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      auto [from, to] = pieces[i];
      piece.clear();
      piece += '[';
      piece += text.substr(from, to - from);
      piece += ']';
      Ref<JSCValue> part{jsc_value_new_from_json(context, piece.c_str())};
      if (!part.p) {
        whole = false;
        break;
      }
      jsc_value_object_set_property_at_index(value.p, static_cast<guint>(i), part.p);
    }
  }
  std::string failed = exception_text(context);
  if (!failed.empty() || !value.p || !whole) return "the text is not JSON: " + failed;
  auto parsed = std::chrono::steady_clock::now();

  Ref<JSCValue> bridge{jsc_context_get_value(context, "__mirelanta")};
  if (!bridge.p || !jsc_value_is_object(bridge.p)) return "no bridge in the page";
  Ref<JSCValue> done{jsc_value_object_invoke_method(bridge.p, "arrive", G_TYPE_STRING, token.c_str(),
                                                    JSC_TYPE_VALUE, value.p, G_TYPE_BOOLEAN,
                                                    pieces.empty() ? FALSE : TRUE, G_TYPE_NONE)};
  failed = exception_text(context);
  if (!failed.empty()) return "the bridge refused the answer: " + failed;
  if (log_timings) {
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::fprintf(stderr, "answer-channel: %llu bytes, mapped %.1f ms, parsed %.1f ms, handed over %.1f ms\n",
                 static_cast<unsigned long long>(length), ms(start, ready), ms(ready, parsed),
                 ms(parsed, std::chrono::steady_clock::now()));
  }
  return {};
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), mir::kAnswerMessage) != 0) return FALSE;
  std::string error = receive(page, message);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(mir::kAnswerMessage, g_variant_new_string(error.c_str())));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

// The page's own world of its main frame, kept with the page for the answers:
// a new document brings a new one.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kContextKey,
                         webkit_frame_get_js_context_for_script_world(frame, world), g_object_unref);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  auto* init = const_cast<GVariant*>(data);
  if (!init || !g_variant_is_of_type(init, G_VARIANT_TYPE("(sb)"))) return;  // serves nothing
  const char* origin = nullptr;
  gboolean log = FALSE;
  g_variant_get(init, "(&sb)", &origin, &log);
  page_origin = origin ? origin : "";
  log_timings = log;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
