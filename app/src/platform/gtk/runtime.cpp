#include "platform/gtk/runtime.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "common/data_home.h"
#include "common/files.h"
#include "platform/gtk/runtime_impl.h"

namespace mir {

std::string json_quote(std::string_view text) { return dump_compact(Json(std::string(text))); }

void DesktopRuntime::Impl::post_to_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void DesktopRuntime::Impl::exit(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

Status DesktopRuntime::Impl::start() {
  // The web view would make its folders (and the data home above them) with the
  // umask's 0755; they hold the page's storage, so they are made private first.
  auto home = ensure_data_home();
  if (!home) return std::move(home).take_error();
  const std::filesystem::path base = *home / "webview";
  for (const auto& dir : {base / "data", base / "cache"})
    if (auto st = make_private_dirs(dir); !st) return st;
  // One context for every window, so they share the page's storage.
  std::string data_dir = (base / "data").string(), cache_dir = (base / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // WebKit's network process writes that storage with the umask it starts
  // with, and it starts on the first need of it. It is made to start here,
  // under a private umask: no other thread creates files yet, and the pictures
  // saved later follow the user's umask again.
  const mode_t user_umask = ::umask(077);
  webkit_web_context_prefetch_dns(web_context, "localhost");
  ::umask(user_umask);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes();
  // Test runs may leave the extension out, to take the loader's way.
  const char* no_extension = std::getenv("MIRELANTA_TEST_NO_WEB_EXTENSION");
  if (!(test_mode && no_extension && *no_extension)) {
    answers.attach(web_context, std::string(kPageOrigin), test_mode);
  }

  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               &initial_prefer_dark, nullptr);

  if (!desktop.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader) {
      auto* bytes = reinterpret_cast<const guchar*>(desktop.icon_png.data());
      if (gdk_pixbuf_loader_write(loader, bytes, desktop.icon_png.size(), nullptr) &&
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

DesktopRuntime::DesktopRuntime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopRuntime::~DesktopRuntime() = default;

Result<std::unique_ptr<DesktopRuntime>> DesktopRuntime::create(const DesktopSpec& spec, int& argc,
                                                               char**& argv) {
  // X11 first (XWayland on a Wayland desktop): the clipboard watcher, the
  // hotkey, pasting and the quick window's placement are X11's. Without an X
  // display GTK falls back to the others.
  gdk_set_allowed_backends("x11,*");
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
  auto impl = std::make_unique<Impl>(spec);
  const char* probe = std::getenv("MIRELANTA_TEST_PROBE");
  impl->test_mode = probe && *probe;
  if (impl->test_mode) {
    if (const char* script = std::getenv("MIRELANTA_TEST_SCRIPT"); script && *script) {
      auto text = read_file(script, std::uint64_t{16} << 20, Links::Follow);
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
  auto main = impl_->make_window(impl_->desktop.main);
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
