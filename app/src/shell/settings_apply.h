// Command `set_settings`: the page sends its whole copy of the settings; the
// core takes over the keys it lets the page change, each with its own check,
// applies what a change needs (start with the session, the tray's pause item,
// receipts losing their protection, shots now past their keep time), saves
// settings.json and tells every window. Runs on the main thread holding the
// library lock throughout, the two events included.
#pragma once

#include "common/result.h"
#include "library/settings.h"
#include "shell/dispatcher.h"

namespace mir {

// The error is the lock's text, the start-with-the-session text or the save's
// text; then no event is sent.
Status set_settings(AppHandle& app, AppState& state, const Settings& sent);

template <>
struct ArgReader<Settings> {
  static Result<Settings> read(const OrderedJson& v) { return read_settings(v); }
};

}  // namespace mir
