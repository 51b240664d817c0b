/*
 * Sends large answers to a page's web process through pooled memory files and a WebKit user
 * message carrying the file's descriptor. `attach` must run before any web view exists, to point
 * the web context at the extension. `send` takes a free file from `files_`, marks it in `busy_`,
 * writes the text, and posts the message. The reply callback runs `finish`, which logs, recovers
 * the text on failure, releases the file and calls `done`. `release` prunes the pool so that only
 * a few small free files stay.
 */
#include "platform/gtk/answer_channel.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/gtk/answer_protocol.h"
#include "util/answer_buffer.h"

namespace mir {

namespace {

// Files kept for later answers once their page has replied; a second one
// serves two windows listing at once. A file larger than the answers whose
// memory is kept (util/answer_buffer.h) goes as soon as its page has replied.
constexpr std::size_t kFilesKept = 2;

std::filesystem::path executable_folder() {
  std::error_code ec;
  // When the link cannot be read, an empty folder is returned.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

bool AnswerChannel::attach(WebKitWebContext* context, const std::string& page_origin,
                           bool log_timings) {
  auto folder = executable_folder() / kWebExtensionFolder;
  std::error_code ec;
  // Without the library the context is left untouched, and every answer goes through the loader.
  if (!std::filesystem::is_regular_file(folder / kWebExtensionFile, ec)) return false;
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sb)", page_origin.c_str(), log_timings ? TRUE : FALSE));
  attached_ = true;
  log_timings_ = log_timings;
  return true;
}

AnswerFile* AnswerChannel::take_file(std::size_t bytes) {
  for (auto& f : files_) {
    // Takes the first free file that is large enough. A busy one is skipped, because its page may
    // still be reading it.
    if (!busy_.contains(f.get()) && f->size() >= bytes) {
      busy_.insert(f.get());
      return f.get();
    }
  }
  // Free files too small for this answer make room for a larger one.
  std::erase_if(files_, [&](const auto& f) { return !busy_.contains(f.get()) && f->size() < bytes; });
  auto made = AnswerFile::make(bytes);
  if (!made) {
    std::fprintf(stderr, "answer channel: %s\n", made.error().c_str());
    return nullptr;
  }
  files_.push_back(std::move(*made));
  busy_.insert(files_.back().get());
  return files_.back().get();
}

void AnswerChannel::release(AnswerFile* file) {
  busy_.erase(file);
  std::size_t free = 0;
  std::erase_if(files_, [&](const auto& f) {
    // Free files above kKeptAnswerBytes always go. `free` counts only the smaller free ones in
    // order, so the first two are kept and later ones are erased.
    return !busy_.contains(f.get()) && (f->size() > kKeptAnswerBytes || ++free > kFilesKept);
  });
}

namespace {

struct Sending {
  // Boxes the closure so it can pass through the callback's gpointer; the callback takes ownership
  // and deletes it.
  std::function<void(bool)> finish;
};

}  // namespace

void AnswerChannel::send(WebKitWebView* view, const std::string& token, std::string text,
                         Done done) {
  gint64 start = g_get_monotonic_time();
  // One byte more for the NUL that put() writes.
  AnswerFile* file = take_file(text.size() + 1);
  if (!file) return done(false, std::move(text));
  file->put(text);
  gint64 copied = g_get_monotonic_time();
  const std::size_t length = text.size();
  // From here the string is gone, so a failed send rebuilds the text from the file. That is why
  // release() comes only after the copy back.
  hand_back_answer_buffer(std::move(text));  // the next listing writes into it

  // Runs once: the value arrived, or the text goes back to the caller.
  auto finish = [this, file, length, start, copied, done = std::move(done)](bool arrived) {
    if (log_timings_) {
      auto ms = [](gint64 a, gint64 b) { return static_cast<double>(b - a) / 1000.0; };
      std::fprintf(stderr, "answer channel: %zu bytes copied in %.1f ms, the page replied after %.1f ms\n",
                   length, ms(start, copied), ms(copied, g_get_monotonic_time()));
    }
    std::string back;
    if (!arrived) back.assign(file->text(length));
    release(file);
    done(arrived, std::move(back));
  };
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* error = nullptr;
  if (g_unix_fd_list_append(fds, file->fd(), &error) < 0) {
    std::fprintf(stderr, "answer channel: %s\n", error->message);
    g_error_free(error);
    g_object_unref(fds);
    // Releases the file and returns the text, so the caller falls back to the loader.
    return finish(false);
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kAnswerMessage, g_variant_new("(st)", token.c_str(), static_cast<guint64>(length)), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // An empty string reply means the value arrived. A missing reply or a parameter that is
        // not a string counts as failure.
        std::string why = error ? error->message : "no reply";
        if (reply) {
          GVariant* params = webkit_user_message_get_parameters(reply);
          why = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)
                    ? g_variant_get_string(params, nullptr)
                    : "a reply of another shape";
          g_object_unref(reply);
        }
        if (error) g_error_free(error);
        if (!why.empty()) std::fprintf(stderr, "answer channel: %s; the page fetches it\n", why.c_str());
        sending->finish(why.empty());
      },
      new Sending{std::move(finish)});
}

}  // namespace mir
