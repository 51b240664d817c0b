// The page's commands as one table of data: name, thread, argument names in the
// order they are read, and the handler. The dispatcher finds a row by its exact
// name, reads the arguments one by one (the first that cannot be read answers
// "invalid args `<key>` for command `<name>`: <reason>" and nothing runs), runs
// the handler on the main thread or on the worker pool, and answers once.
//
// Adding a command is one row in commands.cpp, e.g.
//   command<std::vector<std::string>, bool>("set_pinned", Thread::Main, {"ids", "pinned"},
//       [](CommandContext& c, std::vector<std::string> ids, bool pinned) {
//         return answer(set_pinned(c.library(), ids, pinned));
//       }),
// Argument types: std::string, bool, std::int64_t, double, std::vector<std::string>,
// OrderedJson (any value), std::optional<T> (missing or null = none); a record
// type is added by specialising ArgReader<T> with its reader.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "common/result.h"
#include "blur/held_picture.h"
#include "library/state.h"
#include "ocr/engine.h"
#include "platform/clipboard_watch.h"
#include "platform/tray.h"

namespace mir {

class AppHandle;
class Autostart;
class FingerprintLoop;
class ForegroundWindows;
class Hotkeys;
class KeyInput;
class MaintenanceLoop;
class Notifier;
class ThumbnailRemaker;
class Trash;
class WorkerPool;

// What every handler may reach besides its arguments.
struct AppState {
  SharedLibrary library;  // set by the setup step
  Trash* trash = nullptr;  // the desktop's trash, set at start
  // Remakes lost thumbnails off the lock; inline when not set (tests).
  std::shared_ptr<ThumbnailRemaker> thumbnails;
  std::shared_ptr<MaintenanceLoop> maintenance;
  // Intake and paste. The desktop's facilities, set by the entry point; none
  // in tests that do without them (no capture, no hotkey, nothing pasted).
  OpenClipboardWatcher open_clipboard_watcher;
  std::shared_ptr<Hotkeys> hotkeys;
  std::shared_ptr<ForegroundWindows> windows;
  std::shared_ptr<KeyInput> keys;
  // Image analysis.
  std::optional<OcrEngine> engine;  // found once at start; none without an engine
  std::shared_ptr<FingerprintLoop> fingerprints;  // the fingerprint thread's loop
  // The picture of the shot in the blur editor, decoded ahead of its save.
  std::shared_ptr<HeldBlurPicture> blur_picture = std::make_shared<HeldBlurPicture>();
  // Tray, notifications and the problem report.
  Tray* tray = nullptr;            // the desktop's notification area; none without a desktop
  std::unique_ptr<TrayIcon> tray_icon;  // set once, when the icon was made
  // The tray's quick item: opens the quick-paste window, or hides it when it
  // is shown. Set by the quick-paste window's setup step; until then the item
  // does nothing.
  std::function<void(AppHandle&)> open_quick_window;
  Notifier* notifier = nullptr;    // none: no notice is ever shown
  Autostart* autostart = nullptr;  // none: start with the session is left alone
  std::string web_engine_version;  // the web view's, for problem reports
};

struct CommandContext {
  AppHandle& app;
  AppState& state;
  // The library registered by the setup step. Commands arrive only after it.
  const SharedLibrary& library() const { return state.library; }
};

// A command's answer: a JSON value, or JSON text already written in one pass
// (the shot list of a large library is never built as a tree).
struct Answer {
  OrderedJson json;
  std::string raw;  // when not empty: the answer as JSON text
  Answer(OrderedJson j) : json(std::move(j)) {}  // NOLINT: any JSON value is an answer
  static Answer written(std::string text) {
    Answer a(nullptr);
    a.raw = std::move(text);
    return a;
  }
  std::string text() const { return raw.empty() ? dump_compact(json) : raw; }
  std::string take_text() && { return raw.empty() ? dump_compact(json) : std::move(raw); }
};

class CommandResult : public Result<Answer> {
 public:
  using Result<Answer>::Result;
  CommandResult(OrderedJson j) : Result<Answer>(Answer(std::move(j))) {}  // NOLINT
  CommandResult(Result<Answer> r) : Result<Answer>(std::move(r)) {}       // NOLINT
};
// Takes exactly one answer; may be called on any thread.
using Reply = std::function<void(CommandResult)>;

enum class Thread { Main, Pool };

// ---- reading arguments -------------------------------------------------------

template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const OrderedJson& v) { return json_string(v); }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const OrderedJson& v) { return json_bool(v); }
};
template <>
struct ArgReader<std::int64_t> {
  static Result<std::int64_t> read(const OrderedJson& v) { return json_i64(v); }
};
template <>
struct ArgReader<double> {
  static Result<double> read(const OrderedJson& v) {
    if (!v.is_number()) return err(std::string("expected f64, found ") + v.type_name());
    return v.get<double>();
  }
};
template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const OrderedJson& v) { return json_string_list(v); }
};
template <>
struct ArgReader<OrderedJson> {
  static Result<OrderedJson> read(const OrderedJson& v) { return v; }
};
template <class T>
struct ArgReader<std::optional<T>> {
  static constexpr bool kOptional = true;
  static Result<std::optional<T>> read(const OrderedJson& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = ArgReader<T>::read(v);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
constexpr bool is_optional_arg() {
  if constexpr (requires { ArgReader<T>::kOptional; }) return ArgReader<T>::kOptional;
  return false;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string not_found_text(std::string_view command);

namespace detail {

template <class T>
bool read_arg(const OrderedJson& args, std::string_view command, std::string_view key,
              std::optional<T>& out, std::string& error) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || it == args.end()) {
    if constexpr (is_optional_arg<T>()) {
      out = T();
      return true;
    } else {
      error = invalid_args_text(key, command, missing_key_reason(command, key));
      return false;
    }
  }
  auto r = ArgReader<T>::read(*it);
  if (!r) {
    error = invalid_args_text(key, command, r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

}  // namespace detail

// ---- the table -----------------------------------------------------------------

struct CommandRow {
  std::string name;
  Thread thread = Thread::Main;
  std::vector<std::string> args;  // names, in reading order
  // Reads the arguments, then runs the work.
  std::function<CommandResult(CommandContext&, const OrderedJson&)> run;
};

template <class... A, class F>
CommandRow command(std::string_view name, Thread thread,
                   std::array<std::string_view, sizeof...(A)> names, F fn) {
  CommandRow row;
  row.name = std::string(name);
  row.thread = thread;
  for (auto n : names) row.args.emplace_back(n);
  row.run = [name = row.name, keys = row.args, fn](CommandContext& ctx, const OrderedJson& args) -> CommandResult {
    std::tuple<std::optional<A>...> values;
    std::string error;
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (detail::read_arg<A>(args, name, keys[I], std::get<I>(values), error) && ...);
    }(std::index_sequence_for<A...>{});
    if (!ok) return err(error);
    return std::apply([&](auto&... v) -> CommandResult { return fn(ctx, std::move(*v)...); },
                      values);
  };
  return row;
}

// ---- answers -------------------------------------------------------------------

inline CommandResult answer(Status s) {
  if (!s) return std::move(s).take_error();
  return OrderedJson(nullptr);
}
template <class T>
CommandResult answer(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return OrderedJson(std::move(*r));
}

// ---- dispatching ---------------------------------------------------------------

class Dispatcher {
 public:
  Dispatcher(std::vector<CommandRow> rows, AppHandle& app, AppState& state,
             std::function<void(std::function<void()>)> run_async);

  // Runs one call from the page and answers it through `reply` exactly once:
  // at once for main-thread commands and unknown names, from a worker for the
  // others. Call on the main thread.
  void dispatch(std::string_view name, const OrderedJson& args, Reply reply);

  // The framework's view: false for a name that is no command (nothing answered).
  bool handle_invoke(std::string_view name, const OrderedJson& args, Reply& reply);

  // While held, calls wait in the order they came; `release` runs them and
  // lets later ones through. The start holds the page's calls until the
  // library is open, so the page can load meanwhile. Call on the main thread.
  void hold() { held_ = true; }
  void release();

  const std::vector<CommandRow>& rows() const { return rows_; }
  const CommandRow* find(std::string_view name) const;

 private:
  std::vector<CommandRow> rows_;
  std::unordered_map<std::string, std::size_t> index_;
  AppHandle& app_;
  AppState& state_;
  std::function<void(std::function<void()>)> run_async_;
  struct Waiting {
    std::string name;
    OrderedJson args;
    Reply reply;
  };
  bool held_ = false;
  std::vector<Waiting> waiting_;
};

// One line per command: "<name> <main|async> <arg,arg,...|->", in table order.
std::string command_table_text(const std::vector<CommandRow>& rows);

}  // namespace mir
