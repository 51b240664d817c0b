// Clipboard capture: every picture that reaches the clipboard becomes a
// "clipboard" shot. Thread "clipboard" takes the changes one by one, in order:
// the program's own copies and changes before the ignore deadline are skipped,
// then the capture switch, the first read attempt, the application in front
// and the retries; each picture's bytes go on, in order, to a storing thread
// that decodes them (with the image module's limits), adds the shot and
// announces it with "shot-added" (or "capture-error").
//
// Pictures larger than kLargePicturePixels are stored on a second storing
// thread of their own: one of them takes seconds, and the pictures copied
// after it are not held up by it. Each storing thread keeps its pictures in
// the order of the changes; a large picture may be announced after smaller
// ones copied later.
//
// The reading thread neither decodes nor stores: an X11 owner serves its
// picture only while it owns the clipboard, and in a burst of copies it is
// replaced within milliseconds. So the first read is made at once, and the
// library lock is taken only to read the capture switch (the storing thread
// holds it briefly: pictures are encoded outside it). A failed attempt is
// retried after 250 ms, four attempts at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "library/state.h"
#include "platform/clipboard_watch.h"

namespace mir {

class EventSink;
class ForegroundWindows;

inline constexpr int kClipboardReadAttempts = 4;
inline constexpr std::chrono::milliseconds kClipboardRetryWait{250};
// 4096 × 4096, 64 MiB decoded: a 4K screenshot is well below, an 8K one above.
inline constexpr std::uint64_t kLargePicturePixels = std::uint64_t{1} << 24;

struct CaptureDeps {
  std::function<std::int64_t()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::string()> app_name;  // the application in front
};

// The clock, sleeping and the foreground application of the desktop.
CaptureDeps desktop_capture_deps(ForegroundWindows* windows);

struct CapturedPicture {
  PictureFormat format = PictureFormat::Png;
  std::string bytes;
  std::string app;
};

// One change up to the picture's bytes: none when it is ignored, capture is
// off, the clipboard holds no picture, or four attempts failed (silently).
std::optional<CapturedPicture> take_clipboard_picture(const SharedLibrary& library,
                                                      ClipboardWatcher& watcher,
                                                      const ClipboardChange& change,
                                                      const CaptureDeps& deps);

// Decodes the picture and adds it as a "clipboard" shot: "shot-added" and the
// recognition wake-up, nothing for a duplicate or an undecodable picture, or
// "capture-error" with the failure.
void store_clipboard_picture(const SharedLibrary& library, EventSink& events, CapturedPicture picture);

// The thread body. A watcher that cannot be opened is reported as one
// "capture-error" and ends the capture; otherwise it runs until the
// connection to the desktop ends, and returns once what was read is stored.
void clipboard_watch_loop(EventSink& events, const SharedLibrary& library,
                          const OpenClipboardWatcher& open, const CaptureDeps& deps);

}  // namespace mir
