#include "capture/ignore.h"

#include <atomic>

#include "common/time.h"

namespace mir {

namespace {
std::atomic<std::int64_t> g_ignore_until{0};
}  // namespace

void ignore_clipboard_from(std::int64_t now) { g_ignore_until.exchange(sat_add(now, kClipboardIgnoreMs)); }

std::int64_t clipboard_ignore_until() { return g_ignore_until.load(); }

bool clipboard_change_ignored(std::int64_t now) { return now < g_ignore_until.load(); }

}  // namespace mir
