// The desktop runtime on GTK 3 and WebKitGTK 4.1: the application's windows by
// label, one shared web context, the page served from the embedded files, the
// local-file scheme behind its allow-list, the page bridge (commands with one
// answer each, events to all windows or one), dialogs and the main loop.
// This header stays free of GTK so the entry point need not include it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/app_handle.h"

namespace mir {

struct DesktopSpec;

// One answer to one page call: JSON text, or an error text. Takes exactly one
// answer; may be called on any thread.
using PageReply = std::function<void(Result<std::string>)>;

class DesktopRuntime {
 public:
  // Opens the display; an error when there is none. `spec` must outlive the runtime.
  static Result<std::unique_ptr<DesktopRuntime>> create(const DesktopSpec& spec, int& argc,
                                                        char**& argv);
  ~DesktopRuntime();

  AppHandle& app();

  // Every page command goes here, with the label of the calling window.
  using InvokeHandler = std::function<void(std::string_view label, std::string_view name,
                                           const OrderedJson& args, PageReply reply)>;
  void set_invoke_handler(InvokeHandler handler);

  // Calls `on_readable` on the main thread whenever `fd` can be read.
  void watch_fd(int fd, std::function<void()> on_readable);

  // Creates window "main" from its description (hidden), runs `setup` and then the
  // event loop. Answers 101 when the window or the setup step fails; the loop
  // itself ends only through AppHandle::exit.
  int run(const std::function<Status()>& setup);

  struct Impl;

 private:
  explicit DesktopRuntime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mir
