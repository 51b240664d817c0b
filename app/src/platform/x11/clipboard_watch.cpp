#include "platform/x11/clipboard_watch.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/x11/clipboard_owner.h"
#include "platform/x11/xcb.h"

namespace mir {

namespace {

using namespace std::chrono_literals;
using x11::Clock;

// How long the owner may take for each answer, for one whole transfer, and
// how large a transfer may be (a full-page capture as an uncompressed bitmap).
constexpr auto kStepLimit = 2s;
constexpr auto kTransferLimit = 20s;
constexpr std::size_t kMaxTransferBytes = std::size_t{256} << 20;

constexpr const char* kRefused = "the clipboard's owner refused the request";

constexpr const char* kBitmapTargets[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/x-win-bitmap"};

class X11ClipboardWatcher : public ClipboardWatcher {
 public:
  X11ClipboardWatcher(std::unique_ptr<x11::Connection> x, std::uint8_t xfixes_base)
      : x_(std::move(x)), xfixes_base_(xfixes_base) {
    window_ = x_->make_window();
    clipboard_ = x_->atom("CLIPBOARD");
    targets_ = x_->atom("TARGETS");
    incr_ = x_->atom("INCR");
    png_ = x_->atom("image/png");
    for (const char* name : kBitmapTargets) bitmaps_.push_back(x_->atom(name));
    property_ = x_->atom("_MIRELANTA_CLIPBOARD");
    xcb_xfixes_select_selection_input(x_->get(), window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(x_->get());
  }

  std::optional<ClipboardChange> next_change() override {
    while (pending_.empty()) {
      x11::Event e = x_->wait_event();
      if (!e) return std::nullopt;
      note_change(e.get());
    }
    ClipboardChange c = pending_.front();
    pending_.pop_front();
    return c;
  }

  ClipboardRead read_picture(const ClipboardChange& change) override {
    const auto transfer_end = Clock::now() + kTransferLimit;
    // The PNG is asked for straight away: in a burst of copies every round
    // trip to the owner is a chance for the next owner to take its place, and
    // most pictures come as PNG. Only a refusal needs the list of targets.
    auto png = convert(png_, change.time, transfer_end);
    if (!png) return failed(png.error());
    if (*png) return ClipboardRead{ClipboardRead::Kind::Picture, PictureFormat::Png, std::move(**png), {}};

    auto offered = convert(targets_, change.time, transfer_end);
    if (!offered) return failed(offered.error());
    if (!*offered) return failed(kRefused);
    std::vector<xcb_atom_t> atoms((*offered)->size() / 4);
    if (!atoms.empty()) std::memcpy(atoms.data(), (*offered)->data(), atoms.size() * 4);
    auto has = [&](xcb_atom_t a) { return a != XCB_NONE && std::find(atoms.begin(), atoms.end(), a) != atoms.end(); };
    // Offered but refused a moment ago: worth another attempt.
    if (has(png_)) return failed(kRefused);
    const auto bitmap = std::find_if(bitmaps_.begin(), bitmaps_.end(), has);
    if (bitmap == bitmaps_.end()) return ClipboardRead{ClipboardRead::Kind::NoPicture, {}, {}, {}};
    auto bytes = convert(*bitmap, change.time, transfer_end);
    if (!bytes) return failed(bytes.error());
    if (!*bytes) return failed(kRefused);
    return ClipboardRead{ClipboardRead::Kind::Picture, PictureFormat::Bmp, std::move(**bytes), {}};
  }

 private:
  static ClipboardRead failed(std::string why) {
    return ClipboardRead{ClipboardRead::Kind::Failed, PictureFormat::Png, {}, std::move(why)};
  }

  // Keeps a change of the clipboard's owner for next_change(); other events
  // are of no interest outside a transfer.
  void note_change(const xcb_generic_event_t* e) {
    if (x11::event_type(e) != xfixes_base_ + XCB_XFIXES_SELECTION_NOTIFY) return;
    auto* n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
    // No owner: the clipboard was emptied, there is nothing to read.
    if (n->selection != clipboard_ || n->owner == XCB_NONE) return;
    pending_.push_back({n->selection_timestamp, n->owner == x11_own_clipboard_window()});
  }

  // The next event of the transfer for which `match` holds; changes seen
  // meanwhile are kept. None past the deadline.
  template <class F>
  x11::Event wait_for(Clock::time_point deadline, F match) {
    for (;;) {
      x11::Event e = x_->wait_event(deadline);
      if (!e) return nullptr;
      if (match(e.get())) return e;
      note_change(e.get());
    }
  }

  // The selection converted to `target` into our property: the whole answer,
  // INCR included, or none when the owner refuses that target.
  Result<std::optional<std::string>> convert(xcb_atom_t target, std::uint32_t time, Clock::time_point transfer_end) {
    xcb_connection_t* c = x_->get();
    xcb_delete_property(c, window_, property_);
    xcb_convert_selection(c, window_, clipboard_, target, property_, time);
    xcb_flush(c);
    auto step_end = [&] { return std::min(Clock::now() + kStepLimit, transfer_end); };
    x11::Event e = wait_for(step_end(), [&](const xcb_generic_event_t* ev) {
      if (x11::event_type(ev) != XCB_SELECTION_NOTIFY) return false;
      auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(ev);
      return n->requestor == window_ && n->selection == clipboard_ && n->target == target;
    });
    if (!e) return err(x_->broken() ? "the X connection was lost" : "the clipboard's owner did not answer");
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property == XCB_NONE) return std::optional<std::string>();

    // Its size first, so that nothing too large is fetched.
    x11::Reply<xcb_get_property_reply_t> head(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!head || head->type == XCB_NONE) return err("the clipboard's owner sent nothing");
    if (head->type != incr_) {
      if (head->bytes_after > kMaxTransferBytes) return err("the clipboard's content is too large");
      auto whole = x_->property(window_, property_, true);
      if (!whole) return err("the clipboard's owner sent nothing");
      return std::optional<std::string>(std::move(whole->bytes));
    }

    // INCR: deleting the property asks for each next chunk; an empty one ends it.
    std::string out;
    xcb_delete_property(c, window_, property_);
    xcb_flush(c);
    for (;;) {
      x11::Event next = wait_for(step_end(), [&](const xcb_generic_event_t* ev) {
        if (x11::event_type(ev) != XCB_PROPERTY_NOTIFY) return false;
        auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
        return p->window == window_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!next) return err(Clock::now() >= transfer_end ? "the clipboard's transfer took too long"
                                                          : "the clipboard's owner stopped sending");
      auto chunk = x_->property(window_, property_, true);
      xcb_flush(c);
      if (!chunk || chunk->bytes.empty()) return std::optional<std::string>(std::move(out));
      if (out.size() + chunk->bytes.size() > kMaxTransferBytes) return err("the clipboard's content is too large");
      out += chunk->bytes;
    }
  }

  std::unique_ptr<x11::Connection> x_;
  std::uint8_t xfixes_base_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, incr_ = XCB_NONE, png_ = XCB_NONE, property_ = XCB_NONE;
  std::vector<xcb_atom_t> bitmaps_;
  std::deque<ClipboardChange> pending_;
};

}  // namespace

Result<std::unique_ptr<ClipboardWatcher>> open_x11_clipboard_watcher() {
  auto x = x11::Connection::open();
  if (!x) return std::move(x).take_error();
  xcb_connection_t* c = (*x)->get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!ext || !ext->present) return err("the X server has no XFixes extension: clipboard changes cannot be watched");
  x11::Reply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  if (!version) return err("the X server's XFixes extension did not answer");
  return std::unique_ptr<ClipboardWatcher>(new X11ClipboardWatcher(std::move(x).value(), ext->first_event));
}

}  // namespace mir
