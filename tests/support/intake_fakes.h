// Recording fakes of the desktop facilities of intake and paste: the
// clipboard watcher and owner, global hotkeys, the windows in front and key
// input. Each records what it was asked in order.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clipboard_watch.h"
#include "platform/clipboard_writer.h"
#include "platform/foreground.h"
#include "platform/hotkeys.h"
#include "platform/keys.h"

namespace mir::test {

// Hands out the changes, then ends; each read answers the next scripted result
// (the last one is repeated).
class FakeClipboardWatcher : public ClipboardWatcher {
 public:
  std::optional<ClipboardChange> next_change() override {
    if (changes.empty()) return std::nullopt;
    ClipboardChange c = changes.front();
    changes.pop_front();
    return c;
  }
  ClipboardRead read_picture(const ClipboardChange& change) override {
    reads.push_back(change.time);
    if (results.empty()) return ClipboardRead{ClipboardRead::Kind::NoPicture, {}, {}, {}};
    ClipboardRead r = results.front();
    if (results.size() > 1) results.pop_front();
    return r;
  }
  std::deque<ClipboardChange> changes;
  std::deque<ClipboardRead> results;
  std::vector<std::uint32_t> reads;  // the change time of every read
};

class FakeClipboardWriter : public ClipboardWriter {
 public:
  Status write_image(Image picture, std::string png) override {
    std::lock_guard lock(mutex);
    log.push_back("image");
    images.push_back(std::move(picture));
    pngs.push_back(std::move(png));
    return fail.empty() ? Status() : Status(err(fail));
  }
  Status write_text(std::string text) override {
    std::lock_guard lock(mutex);
    log.push_back("text");
    texts.push_back(std::move(text));
    return fail.empty() ? Status() : Status(err(fail));
  }
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<Image> images;
  std::vector<std::string> pngs, texts;
  std::string fail;
};

class FakeHotkeys : public Hotkeys {
 public:
  Status register_hotkey(std::string_view accelerator) override {
    calls.push_back("register " + std::string(accelerator));
    if (busy.contains(std::string(accelerator))) return err("held by another program");
    registered.insert(std::string(accelerator));
    return {};
  }
  Status unregister_hotkey(std::string_view accelerator) override {
    calls.push_back("unregister " + std::string(accelerator));
    registered.erase(std::string(accelerator));
    return {};
  }
  void set_handler(std::function<void(const std::string&, bool)> h) override { handler = std::move(h); }
  // A key event as the desktop would deliver it on the main thread.
  void press(const std::string& hotkey, bool pressed = true) { handler(hotkey, pressed); }

  std::vector<std::string> calls;
  std::set<std::string> registered, busy;
  std::function<void(const std::string&, bool)> handler;
};

// Windows by number; activating one puts it in front after `activation_polls`
// further questions (never when it is negative).
class FakeWindows : public ForegroundWindows {
 public:
  struct Win {
    std::int64_t pid = 0;
    std::string title;
    bool minimized = false;
    bool shown = true;
  };
  NativeWindow active_window() override {
    std::lock_guard lock(mutex);
    ++active_questions;
    if (pending && --polls_left < 0) {
      active = pending;
      pending = 0;
    }
    return active;
  }
  std::optional<std::int64_t> window_pid(NativeWindow w) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(w);
    if (it == windows.end() || it->second.pid == 0) return std::nullopt;
    return it->second.pid;
  }
  std::string window_title(NativeWindow w) override {
    std::lock_guard lock(mutex);
    return windows.contains(w) ? windows[w].title : std::string();
  }
  bool is_window(NativeWindow w) override {
    std::lock_guard lock(mutex);
    return windows.contains(w);
  }
  bool is_shown(NativeWindow w) override {
    std::lock_guard lock(mutex);
    return windows.contains(w) && windows[w].shown;
  }
  bool is_minimized(NativeWindow w) override {
    std::lock_guard lock(mutex);
    return windows.contains(w) && windows[w].minimized;
  }
  void restore(NativeWindow w) override {
    std::lock_guard lock(mutex);
    log.push_back("restore " + std::to_string(w));
    windows[w].minimized = false;
  }
  void activate(NativeWindow w) override {
    std::lock_guard lock(mutex);
    log.push_back("activate " + std::to_string(w));
    if (activation_polls < 0) return;
    pending = w;
    polls_left = activation_polls;
  }

  std::mutex mutex;
  std::map<NativeWindow, Win> windows;
  NativeWindow active = 0;
  int activation_polls = 0;
  int active_questions = 0;
  std::vector<std::string> log;

 private:
  NativeWindow pending = 0;
  int polls_left = 0;
};

// Modifiers stay held for the first `held_rounds` questions.
class FakeKeys : public KeyInput {
 public:
  std::vector<Key> held_modifiers() override {
    std::lock_guard lock(mutex);
    ++questions;
    return questions <= held_rounds ? held : std::vector<Key>{};
  }
  void send(const std::vector<KeyStroke>& strokes) override {
    std::lock_guard lock(mutex);
    sent.push_back(strokes);
    if (shared_log) shared_log->push_back("keys");
  }
  std::mutex mutex;
  std::vector<Key> held;
  int held_rounds = 0;
  int questions = 0;
  std::vector<std::vector<KeyStroke>> sent;
  std::vector<std::string>* shared_log = nullptr;
};

}  // namespace mir::test
