/*
 * Holds the X11 CLIPBOARD selection through its own connection and window, with requests answered
 * on a detached serving thread. A write from any thread builds a shared Content and asks the
 * serving thread for a server time by touching a property on its own window. It then claims the
 * selection with that time. The serving thread copies the current content under the mutex for each
 * request and answers small data in one property and larger data by INCR. Each INCR transfer is
 * tracked by requestor and property until the requestor's deletes have drained it. A
 * SelectionClear drops the content unless the window owns the selection again.
 */
#include "platform/x11/clipboard_owner.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "image/bmp.h"
#include "platform/x11/xcb.h"

namespace mir {

namespace {

using namespace std::chrono_literals;
using x11::Clock;

constexpr std::string_view kHeldByOther = "The native clipboard is not accessible due to being held by another party.";
constexpr std::string_view kUnknown = "Unknown error while interacting with the clipboard: ";
// How long a write waits for the serving thread to report the server's time.
constexpr auto kServerAnswer = 2s;
// A reader that stops taking an INCR answer is given up on after this.
constexpr auto kTransferIdle = 10s;
// Upper bound for one property write; start() may lower it to what the server accepts in one
// request.
constexpr std::size_t kMaxChunk = 256 * 1024;

// Published by start() so the clipboard watcher can tell ownership changes made by this program.
std::atomic<std::uint32_t> g_own_window{0};

struct Content {
  bool image = false;
  Image picture;
  std::string png;
  std::string text;
  std::optional<std::string> bmp;  // made by the serving thread when first asked for
};

// An answer sent in INCR chunks to one requestor's property.
struct Transfer {
  std::shared_ptr<Content> content;
  // Points into content's png, text or bmp; the shared_ptr above keeps it alive even after a newer
  // write replaces content_.
  const std::string* data = nullptr;
  xcb_atom_t type = XCB_NONE;
  std::size_t offset = 0;
  bool finished = false;  // the closing empty chunk was written
  // Time of the last chunk; drop_idle_transfers forgets the transfer once this is older than
  // kTransferIdle.
  Clock::time_point last = Clock::now();
};

// Built either from an error text alone, so that every write returns that text, or from a live
// connection, which must then be started once before any write.
class X11ClipboardOwner : public ClipboardWriter, public std::enable_shared_from_this<X11ClipboardOwner> {
 public:
  explicit X11ClipboardOwner(std::string open_error) : open_error_(std::move(open_error)) {}
  X11ClipboardOwner(std::unique_ptr<x11::Connection> x) : x_(std::move(x)) {}

  // Must run while the object is held by a shared_ptr, as shared_from_this needs one; the thread's
  // copy keeps the owner alive while it serves.
  void start() {
    xcb_connection_t* c = x_->get();
    window_ = x_->make_window();
    clipboard_ = x_->atom("CLIPBOARD");
    targets_ = x_->atom("TARGETS");
    timestamp_ = x_->atom("TIMESTAMP");
    incr_ = x_->atom("INCR");
    png_ = x_->atom("image/png");
    bmp_ = x_->atom("image/bmp");
    utf8_ = x_->atom("UTF8_STRING");
    text_plain_utf8_ = x_->atom("text/plain;charset=utf-8");
    text_plain_ = x_->atom("text/plain");
    text_ = x_->atom("TEXT");
    stamp_atom_ = x_->atom("_MIRELANTA_STAMP");
    const std::uint32_t max_len = xcb_get_maximum_request_length(c);
    // max_len counts 4-byte units, and 64 bytes are left for the request's own fields: a max_len
    // of 65535 gives 262076 bytes, just under kMaxChunk's 262144.
    chunk_ = std::min<std::size_t>(kMaxChunk, std::size_t{max_len} * 4 - 64);
    g_own_window = window_;
    std::thread([self = shared_from_this()] { self->serve(); }).detach();
  }

  Status write_image(Image picture, std::string png) override {
    auto content = std::make_shared<Content>();
    content->image = true;
    content->picture = std::move(picture);
    content->png = std::move(png);
    return take(std::move(content));
  }

  Status write_text(std::string text) override {
    auto content = std::make_shared<Content>();
    content->text = std::move(text);
    return take(std::move(content));
  }

 private:
  Status take(std::shared_ptr<Content> content) {
    if (!x_) return err(std::string(kUnknown) + open_error_);
    std::lock_guard one_write(write_mutex_);
    xcb_connection_t* c = x_->get();
    // A real server time for the selection: the time of a property change.
    std::unique_lock lock(mutex_);
    // Cleared so that the wait below accepts only a stamp that comes after this write's property
    // change.
    stamp_.reset();
    // An append of zero bytes leaves the property as it is, but the PropertyNotify it causes
    // carries the server time that handle() stores in stamp_.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window_, stamp_atom_, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    // The wait releases mutex_ so the serving thread can set stamp_; without an answer the write
    // fails and the earlier content stays.
    if (!stamped_.wait_for(lock, kServerAnswer, [&] { return stamp_.has_value(); })) {
      return err(std::string(kUnknown) + "the X server did not answer");
    }
    const std::uint32_t time = *stamp_;
    // Content and time are published before the ownership request, so a request that arrives right
    // after it finds them.
    content_ = std::move(content);
    owned_since_ = time;
    lock.unlock();

    xcb_set_selection_owner(c, window_, clipboard_, time);
    x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
    // Another client got the selection, or the query failed: the new content is dropped so nothing
    // is served from it.
    if (!owner || owner->owner != window_) {
      std::lock_guard relock(mutex_);
      content_.reset();
      return err(std::string(kHeldByOther));
    }
    return {};
  }

  // Runs until wait_event yields no event; idle transfers are only pruned after some event
  // arrives.
  void serve() {
    pthread_setname_np(pthread_self(), "clip-owner");
    while (x11::Event e = x_->wait_event()) {
      try {
        handle(e.get());
      } catch (...) {
        // An answer that cannot be built (out of memory) is simply not sent.
      }
      drop_idle_transfers();
    }
  }

  void handle(xcb_generic_event_t* e) {
    switch (x11::event_type(e)) {
      case XCB_PROPERTY_NOTIFY: {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        if (p->window == window_ && p->atom == stamp_atom_) {
          std::lock_guard lock(mutex_);
          stamp_ = p->time;
          stamped_.notify_all();
        } else if (p->state == XCB_PROPERTY_DELETE) {
          continue_transfer(p->window, p->atom);
        }
        break;
      }
      case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(e));
        break;
      case XCB_SELECTION_CLEAR: {
        // Another program owns the clipboard now, unless we took it back meanwhile.
        xcb_connection_t* c = x_->get();
        x11::Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
        if (!owner || owner->owner != window_) {
          std::lock_guard lock(mutex_);
          content_.reset();
        }
        break;
      }
      default:
        break;
    }
  }

  // Property XCB_NONE tells the requestor that its request was refused.
  void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    xcb_send_event(x_->get(), 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(x_->get());
  }

  // Images serve PNG, or a BMP that is encoded once and cached in content. Text serves the same
  // bytes, typed UTF8_STRING for UTF8_STRING and TEXT and typed as asked for the text/plain
  // targets. Null means refused, which includes a failed BMP encoding.
  const std::string* data_for(Content& content, xcb_atom_t target, xcb_atom_t& type) {
    if (content.image) {
      if (target == png_) {
        type = png_;
        return &content.png;
      }
      if (target == bmp_) {
        if (!content.bmp) {
          auto bmp = encode_bmp_v5(content.picture);
          if (!bmp) return nullptr;
          content.bmp = std::move(*bmp);
        }
        type = bmp_;
        return &*content.bmp;
      }
      return nullptr;
    }
    if (target == utf8_ || target == text_) {
      type = utf8_;
      return &content.text;
    }
    if (target == text_plain_utf8_ || target == text_plain_) {
      type = target;
      return &content.text;
    }
    return nullptr;
  }

  void answer(const xcb_selection_request_event_t& r) {
    xcb_connection_t* c = x_->get();
    const xcb_atom_t property = r.property != XCB_NONE ? r.property : r.target;  // old requestors
    std::shared_ptr<Content> content;
    std::uint32_t since = 0;
    {
      std::lock_guard lock(mutex_);
      content = content_;
      since = owned_since_;
    }
    // A request from before our ownership asks about an earlier owner's content.
    if (!content || r.selection != clipboard_ || (r.time != XCB_CURRENT_TIME && r.time < since)) {
      return notify(r, XCB_NONE);
    }
    if (r.target == targets_) {
      // TARGETS lists itself and TIMESTAMP first, then exactly the formats data_for can serve for
      // this kind of content.
      std::vector<xcb_atom_t> list{targets_, timestamp_};
      if (content->image) list.insert(list.end(), {png_, bmp_});
      else list.insert(list.end(), {utf8_, text_plain_utf8_, text_plain_, text_});
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
      return notify(r, property);
    }
    if (r.target == timestamp_) {
      // TIMESTAMP answers the server time at which this window took the selection.
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_INTEGER, 32, 1, &since);
      return notify(r, property);
    }
    xcb_atom_t type = XCB_NONE;
    const std::string* data = data_for(*content, r.target, type);
    if (!data) return notify(r, XCB_NONE);
    // Data of at most one chunk goes in a single property: with 262076-byte chunks, a 100 KB PNG
    // is sent at once.
    if (data->size() <= chunk_) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      return notify(r, property);
    }
    // Too large for one request: the requestor deletes the property for every next chunk.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Watching the requestor's window lets this connection see the deletes that drive
    // continue_transfer.
    xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &events);
    // The INCR property carries the total size, held at the 32-bit maximum for larger data.
    const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, incr_, 32, 1, &size);
    // A new request to the same window and property replaces an unfinished transfer there.
    transfers_[{r.requestor, property}] = Transfer{content, data, type, 0, false, Clock::now()};
    notify(r, property);
  }

  // Each delete writes the next chunk; after the last data chunk one empty chunk follows, and the
  // delete after that ends the transfer. For example, 600000 bytes in 262076-byte chunks go as
  // 262076, 262076 and 75848, then 0.
  void continue_transfer(xcb_window_t requestor, xcb_atom_t property) {
    auto it = transfers_.find({requestor, property});
    if (it == transfers_.end()) return;
    Transfer& t = it->second;
    xcb_connection_t* c = x_->get();
    if (t.finished) {
      transfers_.erase(it);
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      // Stops this connection from receiving the requestor's property events now that nothing more
      // is sent.
      xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &none);
      xcb_flush(c);
      return;
    }
    const std::size_t n = std::min(chunk_, t.data->size() - t.offset);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8, static_cast<std::uint32_t>(n),
                        t.data->data() + t.offset);
    t.offset += n;
    t.finished = n == 0;
    t.last = Clock::now();
    xcb_flush(c);
  }

  void drop_idle_transfers() {
    const auto now = Clock::now();
    // A requestor that has not deleted its property for over kTransferIdle loses its transfer, and
    // later deletes are ignored.
    std::erase_if(transfers_, [&](const auto& kv) { return now - kv.second.last > kTransferIdle; });
  }

  std::string open_error_;
  std::unique_ptr<x11::Connection> x_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE, incr_ = XCB_NONE;
  xcb_atom_t png_ = XCB_NONE, bmp_ = XCB_NONE, utf8_ = XCB_NONE, text_plain_utf8_ = XCB_NONE;
  xcb_atom_t text_plain_ = XCB_NONE, text_ = XCB_NONE, stamp_atom_ = XCB_NONE;
  std::size_t chunk_ = kMaxChunk;

  std::mutex write_mutex_;  // one write at a time
  std::mutex mutex_;        // content_, owned_since_, stamp_
  // Signalled by the serving thread once it has stored stamp_.
  std::condition_variable stamped_;
  std::shared_ptr<Content> content_;
  std::uint32_t owned_since_ = 0;
  std::optional<std::uint32_t> stamp_;
  // Only the serving thread touches these.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
};

}  // namespace

// When no display opens, the owner keeps only the error text and no thread is started.
std::shared_ptr<ClipboardWriter> open_x11_clipboard_owner() {
  auto x = x11::Connection::open();
  if (!x) return std::make_shared<X11ClipboardOwner>(x.error());
  auto owner = std::make_shared<X11ClipboardOwner>(std::move(x).value());
  owner->start();
  return owner;
}

std::uint32_t x11_own_clipboard_window() { return g_own_window.load(); }

}  // namespace mir
