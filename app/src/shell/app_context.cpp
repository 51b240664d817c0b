#include "shell/app_context.h"

#include <pthread.h>

#include "common/files.h"
#include "quick/quick_window.h"

namespace mir {

namespace {

// The window operations the page really uses; nothing for files, processes,
// the clipboard or the network: those go through the program's commands.
// "look_under_pointer" lets a tooltip go with its element (WebKitGTK looks at
// the element under the pointer only when the pointer moves); "tooltips"
// turns them off while a menu or a dialog is open; "drawn" ends a hidden
// window's first drawing out of sight (WindowSpec::drawn_while_hidden).
const char* const kPageOperations[] = {
    "minimize",  "toggle_maximize", "close",       "is_maximized",       "start_dragging",
    "set_theme", "set_title",       "pick_folder", "pick_images",        "look_under_pointer",
    "tooltips",  "drawn",
};

}  // namespace

Result<AppContext> build_app_context(PageFiles files) {
  AppContext c;
  c.product = std::string(kProductName);
  c.version = std::string(kAppVersion);
  c.identifier = std::string(kAppIdentifier);

  c.main.label = std::string(kMainLabel);
  c.main.url = "/index.html";
  c.main.title = "Міреланта";
  c.main.width = 1200.0;
  c.main.height = 760.0;
  c.main.min_width = 960.0;
  c.main.min_height = 600.0;
  c.main.visible = false;
  c.main.decorations = false;
  c.main.resizable = true;
  c.main.centered = true;

  c.permissions.identifier = "mirelanta";
  c.permissions.description = "Міреланта — усі скріншоти в одному місці";
  c.permissions.windows = {std::string(kMainLabel), std::string(kQuickLabel)};
  for (const char* op : kPageOperations) c.permissions.operations.insert(op);

  c.page_files = files;
  if (const PageFile* icon = find_page_file(files, "/favicon.png")) {
    auto png = decode_page_file(*icon);
    if (!png) return std::move(png).take_error();
    c.icon_png = std::move(*png);
  }
  return c;
}

namespace {

struct StackJob {
  const std::function<void()>* fn;
};

void* stack_entry(void* arg) {
  auto* job = static_cast<StackJob*>(arg);
  (*job->fn)();
  return nullptr;
}

}  // namespace

Status run_on_big_stack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) {
    return err("unable to create thread with 8MiB stack: " + os_error_text(e));
  }
  StackJob job{&fn};
  pthread_t thread;
  int e = pthread_attr_setstacksize(&attr, bytes);
  if (e == 0) e = pthread_create(&thread, &attr, stack_entry, &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return err("unable to create thread with 8MiB stack: " + os_error_text(e));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace mir
