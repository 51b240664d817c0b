// The recognition queue's wake-up: set after new shots by the clipboard
// watcher, the browser inbox and `recognize_shots`; taken only by the queue.
// It carries no count: setting it twice wakes once. It lives with the shots it
// is about, below both the intake that sets it and the queue that takes it.
#pragma once

namespace mir {

void set_ocr_wake();
// Stores false; true when it was set.
bool take_ocr_wake();

}  // namespace mir
