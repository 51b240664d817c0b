// The clipboard-ignore deadline: every clipboard write of the program itself
// moves it to now + 2000 ms before it takes the clipboard, and the watcher
// ignores every change it sees before the deadline. Process-wide, lock-free.
#pragma once

#include <cstdint>

namespace mir {

inline constexpr std::int64_t kClipboardIgnoreMs = 2000;

// Stores now + 2000 ms.
void ignore_clipboard_from(std::int64_t now);
std::int64_t clipboard_ignore_until();
// A change seen at `now` is ignored while now < the deadline.
bool clipboard_change_ignored(std::int64_t now);

}  // namespace mir
