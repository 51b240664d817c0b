/*
 * Rows for importing, quick pasting, the global hotkey and copying shots to the clipboard. Each
 * builds what its owner needs from the context: paste rows get desktop dependencies from the
 * window and key holders plus a recognizer closure, hotkey rows get the hotkey holder, and import
 * rows get the list of known folders. The previews and the pastes run on the pool and reply later
 * through the dispatcher's run_async; every other row replies inline.
 */
#include "shell/commands.h"

#include "capture/clipboard_write.h"
#include "import/known_folders.h"
#include "import/places.h"
#include "import/run.h"
#include "ocr/recognize.h"
#include "platform/app_handle.h"
#include "quick/hotkey.h"
#include "quick/paste.h"
#include "quick/quick_window.h"

namespace mir {

// Lets a row declare a std::vector<Place> argument, whose JSON value is read by read_places;
// scan_existing takes it wrapped in std::optional.
template <>
struct ArgReader<std::vector<Place>> {
  static Result<std::vector<Place>> read(const OrderedJson& v) { return read_places(v); }
};

namespace {

using Ids = std::vector<std::string>;

// Renders each place with place_json in input order; an empty list gives an empty JSON array
// rather than null.
OrderedJson places_json(const std::vector<Place>& places) {
  OrderedJson out = OrderedJson::array();
  for (const Place& p : places) out.push_back(place_json(p));
  return out;
}

// Built afresh on each paste call from the state's window and key holders, passed as raw pointers
// from their smart holders.
PasteDeps paste_deps(CommandContext& c) {
  return desktop_paste_deps(c.app, c.state.windows.get(), c.state.keys.get());
}

// On-demand recognition for text pastes; none without an engine.
PasteRecognizer recognizer(CommandContext& c) {
  if (!c.state.engine) return {};
  // The closure holds its own engine value taken from the state, so while the pool runs it, it
  // does not read the state again; image path and languages go straight to ocr_image_file.
  return [engine = *c.state.engine](const std::filesystem::path& image, const std::vector<std::string>& langs) {
    return ocr_image_file(engine, image, langs);
  };
}

}  // namespace

std::vector<CommandRow> intake_command_rows() {
  return {
      // Import.
      command("import_places", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                // import_places is given the library and the known folders; a failure becomes the
                // answer, otherwise each place is rendered by places_json.
                auto places = import_places(c.library(), known_folders());
                if (!places) return std::move(places).take_error();
                return places_json(*places);
              }),
      command("import_preview", Thread::Pool, {},
              [](CommandContext& c) -> CommandResult {
                OrderedJson out = OrderedJson::array();
                // The preview has no error path here: every stat returned is rendered in order.
                for (const PlaceStat& s : import_preview_task(c.library(), known_folders()))
                  out.push_back(place_stat_json(s));
                return out;
              }),
      command<std::string>("folder_preview", Thread::Pool, {"path"},
                           [](CommandContext& c, std::string path) -> CommandResult {
                             // The path is passed on as the page sent it, and comes before the
                             // library in this call, unlike the other calls.
                             return place_stat_json(folder_preview_task(path, c.library()));
                           }),
      command<std::optional<std::vector<Place>>>(
          "scan_existing", Thread::Main, {"places"},
          [](CommandContext& c, std::optional<std::vector<Place>> places) -> CommandResult {
            // A run already going drops the request; the answer is the same.
            (void)start_import(c.app.events(), c.library(), std::move(places), known_folders());
            return OrderedJson(nullptr);
          }),
      // Quick paste, hotkey and clipboard.
      command<std::string>("copy_shot", Thread::Main, {"id"},
                           [](CommandContext& c, std::string id) -> CommandResult {
                             // The shot is resolved to a file path first, so any failure from
                             // shot_path ends the call before the clipboard is touched.
                             auto path = shot_path(c.library(), id);
                             if (!path) return std::move(path).take_error();
                             return answer(copy_image_to_clipboard(c.app, *path));
                           }),
      command<std::string, bool>("quick_paste", Thread::Pool, {"id", "textOnly"},
                                 [](CommandContext& c, std::string id, bool text_only) {
                                   // Each call assembles fresh paste dependencies and a fresh
                                   // recognizer; textOnly is passed straight through.
                                   return answer(quick_paste(paste_deps(c), c.library(), recognizer(c), id, text_only));
                                 }),
      command<Ids, bool>("quick_paste_many", Thread::Pool, {"ids", "textOnly"},
                         [](CommandContext& c, Ids ids, bool text_only) {
                           return answer(
                               quick_paste_many(paste_deps(c), c.library(), recognizer(c), ids, text_only));
                         }),
      command("quick_hide", Thread::Main, {},
              [](CommandContext& c) {
                // Hiding reports nothing back, so the answer is always a success Status.
                hide_quick_window(c.app);
                return answer(Status());
              }),
      command("quick_target", Thread::Main, {}, [](CommandContext&) { return CommandResult(OrderedJson(quick_target())); }),
      command("quick_status", Thread::Main, {},
              [](CommandContext&) { return CommandResult(hotkey_status_json(hotkey_status())); }),
      command<std::string>("set_hotkey", Thread::Main, {"hotkey"},
                           [](CommandContext& c, std::string hotkey) -> CommandResult {
                             // The hotkey text goes to set_hotkey with the hotkey holder, library
                             // and event sink; a failure is the answer, otherwise the resulting
                             // status is rendered.
                             auto status = set_hotkey(c.state.hotkeys.get(), c.library(), c.app.events(), hotkey);
                             if (!status) return std::move(status).take_error();
                             return hotkey_status_json(*status);
                           }),
      command<bool>("pause_hotkey", Thread::Main, {"paused"},
                    [](CommandContext& c, bool paused) -> CommandResult {
                      // Pausing or resuming has no error path here; the status it returns is
                      // always rendered.
                      return hotkey_status_json(pause_quick_hotkey(c.state.hotkeys.get(), paused));
                    }),
  };
}

}  // namespace mir
