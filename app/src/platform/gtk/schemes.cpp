// The program's two URI schemes: the page from the embedded files (with the
// large answers waiting to be fetched) and local pictures behind the allow-list.
#include <gio/gunixinputstream.h>

#include <algorithm>

#include "common/files.h"
#include "platform/gtk/runtime_impl.h"

namespace mir {

namespace {

// Only the program's own schemes: the page from the embedded files, pictures
// from the local-file scheme, inline styles for the components' style attributes.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' mirelanta-file: data: blob:; font-src 'self' data:; connect-src 'self'; "
    "media-src 'self' mirelanta-file:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'";

// A page that went away before fetching its answers leaves them this long, and
// no more than this many wait at once (the oldest goes first).
constexpr gint64 kFetchedAnswerKeepUs = 60 * G_USEC_PER_SEC;
constexpr std::size_t kFetchedAnswersHeld = 16;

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

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* e = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& uri) {
  finish_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + uri);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopRuntime::Impl*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(kPageOrigin) + "/";
  const PageFile* file = nullptr;
  if (uri.starts_with(prefix)) {
    std::string path = uri.substr(prefix.size() - 1);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.starts_with(kAnswerPath)) {
      auto held = self->held_answers.find(std::string_view(path).substr(kAnswerPath.size()));
      if (held == self->held_answers.end()) return finish_not_found(request, uri);
      std::string text = std::move(held->second.text);
      self->held_answers.erase(held);
      return finish_with_bytes(request, std::move(text), "application/json");
    }
    file = find_page_file(self->desktop.page_files, path);
  }
  if (!file) return finish_not_found(request, uri);
  auto bytes = decode_page_file(*file);
  if (!bytes) return finish_error(request, G_IO_ERROR_FAILED, bytes.error());
  finish_with_bytes(request, std::move(*bytes), std::string(file->content_type));
}

void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopRuntime::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = self->scope.check_url(uri);
  if (!path) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, path.error());
  // The checked path has no links left; refuse one that appeared since. This
  // runs on the main thread: a FIFO in the thumbnail folder costs a refusal.
  auto file = open_regular_file(*path, Links::Refuse);
  if (!file) return finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
  GInputStream* stream = g_unix_input_stream_new(file->fd.release(), TRUE);
  std::string type(content_type_for(path->string()));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->size), type.c_str());
  g_object_unref(stream);
}

}  // namespace

void DesktopRuntime::Impl::register_schemes() {
  std::string page(kPageScheme), files(kFileScheme);
  webkit_web_context_register_uri_scheme(web_context, page.c_str(), serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, files.c_str(), serve_local_file, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, files.c_str());
}

std::string DesktopRuntime::Impl::hold_answer(std::string text) {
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

}  // namespace mir
