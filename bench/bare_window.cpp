// The baseline of bench/page_bench.sh: a bare WebKitGTK window of the program's
// size with a trivial page. Prints "drawn <unix ms>" once the page has drawn its
// first frame with content, then ends; the script takes its own start time, so
// the figure covers the process's start as the program's does.
//
//   bare_window
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr const char* kPage = R"(<!doctype html><html><body><p id="p">Hello</p><script>
requestAnimationFrame(() => requestAnimationFrame(() =>
  window.webkit.messageHandlers.drawn.postMessage(String(Date.now()))));
</script></body></html>)";

void on_drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::printf("drawn %lld\n", static_cast<long long>(ms));
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::drawn", G_CALLBACK(on_drawn), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "drawn");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
