#include "shell/dispatcher.h"

namespace mir {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

namespace {

// A failure inside a handler ends that call only; when it happened while the
// library lock was held, the lock is poisoned for every later taker.
CommandResult run_guarded(const CommandRow& row, CommandContext& ctx, const OrderedJson& args) {
  try {
    return row.run(ctx, args);
  } catch (const std::exception& e) {
    return err(fmt::format("command {} failed: {}", row.name, e.what()));
  } catch (...) {
    return err(fmt::format("command {} failed", row.name));
  }
}

}  // namespace

Dispatcher::Dispatcher(std::vector<CommandRow> rows, AppHandle& app, AppState& state,
                       std::function<void(std::function<void()>)> run_async)
    : rows_(std::move(rows)), app_(app), state_(state), run_async_(std::move(run_async)) {
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &rows_[it->second];
}

bool Dispatcher::handle_invoke(std::string_view name, const OrderedJson& args, Reply& reply) {
  const CommandRow* row = find(name);
  if (!row) return false;
  if (row->thread == Thread::Main) {
    CommandContext ctx{app_, state_};
    reply(run_guarded(*row, ctx, args));
    return true;
  }
  run_async_([this, row, args, reply = std::move(reply)]() {
    CommandContext ctx{app_, state_};
    reply(run_guarded(*row, ctx, args));
  });
  return true;
}

void Dispatcher::dispatch(std::string_view name, const OrderedJson& args, Reply reply) {
  if (held_) {
    waiting_.push_back({std::string(name), args, std::move(reply)});
    return;
  }
  if (!handle_invoke(name, args, reply)) reply(err(not_found_text(name)));
}

void Dispatcher::release() {
  held_ = false;
  // A call that a waiting one makes while running goes straight through: the
  // hold is already off, and the ones that waited keep their order.
  std::vector<Waiting> waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& w : waiting) dispatch(w.name, w.args, std::move(w.reply));
}

std::string command_table_text(const std::vector<CommandRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    std::string args;
    for (const auto& a : r.args) args += (args.empty() ? "" : ",") + a;
    out += fmt::format("{} {} {}\n", r.name, r.thread == Thread::Main ? "main" : "async",
                       args.empty() ? "-" : args);
  }
  return out;
}

}  // namespace mir
