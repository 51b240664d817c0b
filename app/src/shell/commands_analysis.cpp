/*
 * Rows for recognition, receipts, similar stacks and blur. Each lambda takes its typed arguments,
 * calls the owning module with the library and whatever shared state that call needs, and turns a
 * failed Result into the error answer. Rows marked Thread::Pool are handed by the dispatcher to
 * run_async and reply later, while Thread::Main rows reply inline. Blur takes three calls in turn:
 * blur_prepare fills the shared blur holder for a shot, blur_region uses that holder, and
 * blur_release frees it.
 */
#include "shell/commands.h"

#include "blur/area.h"
#include "blur/blur_region.h"
#include "ocr/commands.h"
#include "platform/app_handle.h"
#include "similar/stacks.h"

namespace mir {

// Lets a row declare a std::vector<Area> argument, whose JSON value is read by read_areas.
template <>
struct ArgReader<std::vector<Area>> {
  static Result<std::vector<Area>> read(const OrderedJson& v) { return read_areas(v); }
};

namespace {

using Ids = std::vector<std::string>;

// Shared by the rows that answer with a list of shot views: an error passes through unchanged,
// otherwise the views are rendered by shot_views_json and wrapped as a written answer.
CommandResult views_answer(Result<std::vector<ShotView>> views) {
  if (!views) return std::move(views).take_error();
  return CommandResult(Answer::written(shot_views_json(*views)));
}

}  // namespace

std::vector<CommandRow> analysis_command_rows() {
  return {
      // Recognition and receipts.
      command<Ids>("recognize_shots", Thread::Main, {"ids"},
                   [](CommandContext& c, Ids ids) {
                     // Only whether an engine exists is passed here, not the engine itself as
                     // ocr_region below gets it.
                     return views_answer(recognize_shots(c.library(), c.app.events(), c.state.engine.has_value(), ids));
                   }),
      command<std::string, double, double, double, double>(
          "ocr_region", Thread::Pool, {"id", "x", "y", "w", "h"},
          [](CommandContext& c, std::string id, double x, double y, double w, double h) {
            // Runs on the pool with the optional engine itself; the region arrives as four doubles
            // taken in the order x, y, w, h.
            return answer(ocr_region(c.app, c.library(), c.state.engine, id, x, y, w, h));
          }),
      command("open_ocr_log", Thread::Main, {}, [](CommandContext& c) { return answer(open_ocr_log(c.app.launcher())); }),
      command("ocr_status", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto s = ocr_status(c.library(), c.state.engine.has_value());
                if (!s) return std::move(s).take_error();
                return ocr_status_json(*s);
              }),
      command("ocr_langs", Thread::Main, {},
              [](CommandContext& c) -> CommandResult { return OrderedJson(ocr_langs(c.state.engine)); }),
      command<Ids, bool>("set_receipt", Thread::Main, {"ids", "receipt"},
                         [](CommandContext& c, Ids ids, bool receipt) {
                           return views_answer(set_receipt(c.library(), ids, receipt));
                         }),
      command("receipts_info", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto r = receipts_info(c.library());
                if (!r) return std::move(r).take_error();
                return receipts_info_json(*r);
              }),

      // Similar stacks and blur.
      command("similar_stacks", Thread::Pool, {},
              [](CommandContext& c) -> CommandResult {
                auto stacks = similar_stacks_task(c.library());
                if (!stacks) return std::move(stacks).take_error();
                // The grouping runs on the pool, and its JSON is wrapped as a written answer like
                // the shot-view rows.
                return CommandResult(Answer::written(similar_stacks_json(*stacks)));
              }),
      command<Ids>("remove_copies", Thread::Main, {"ids"},
                   [](CommandContext& c, Ids ids) -> CommandResult {
                     auto states = remove_copies(c.library(), ids);
                     if (!states) return std::move(states).take_error();
                     // One state record per entry that remove_copies returned, in its order; none
                     // returned gives an empty array, not null.
                     OrderedJson out = OrderedJson::array();
                     for (const auto& s : *states) out.push_back(shot_state_json(s));
                     return out;
                   }),
      command<std::string, std::vector<Area>>(
          "blur_region", Thread::Pool, {"id", "areas"},
          [](CommandContext& c, std::string id, std::vector<Area> areas) -> CommandResult {
            // The holder pointer is null when the state has no blur holder, the case that
            // blur_prepare and blur_release check for below.
            auto view = blur_region(c.library(), c.app.events(), id, areas, c.state.blur_picture.get());
            if (!view) return std::move(view).take_error();
            return CommandResult(Answer::written(shot_view_json(*view)));
          }),
      // The blur editor opened and closed: the shot's picture is decoded
      // while the areas are marked, and freed after.
      command<std::string>("blur_prepare", Thread::Pool, {"id"},
                           [](CommandContext& c, std::string id) -> CommandResult {
                             // Without a blur holder nothing is prepared and the answer is still
                             // null, so the page sees no difference; only a blur_prepare failure
                             // gives an error answer.
                             if (!c.state.blur_picture) return OrderedJson(nullptr);
                             if (auto st = blur_prepare(c.library(), *c.state.blur_picture, id); !st)
                               return std::move(st).take_error();
                             return OrderedJson(nullptr);
                           }),
      command<std::string>("blur_release", Thread::Main, {"id"},
                           [](CommandContext& c, std::string id) -> CommandResult {
                             // Releasing is skipped when there is no holder; the answer is null
                             // either way, so this row never fails.
                             if (c.state.blur_picture) c.state.blur_picture->release(id);
                             return OrderedJson(nullptr);
                           }),
  };
}

}  // namespace mir
