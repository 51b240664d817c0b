#include "shell/commands.h"

#include "import/known_folders.h"
#include "import/places.h"
#include "import/run.h"
#include "platform/app_handle.h"

namespace mir {

template <>
struct ArgReader<std::vector<Place>> {
  static Result<std::vector<Place>> read(const OrderedJson& v) { return read_places(v); }
};

namespace {

OrderedJson places_json(const std::vector<Place>& places) {
  OrderedJson out = OrderedJson::array();
  for (const Place& p : places) out.push_back(place_json(p));
  return out;
}

}  // namespace

std::vector<CommandRow> intake_command_rows() {
  return {
      // Import.
      command("import_places", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto places = import_places(c.library(), known_folders());
                if (!places) return std::move(places).take_error();
                return places_json(*places);
              }),
      command("import_preview", Thread::Pool, {},
              [](CommandContext& c) -> CommandResult {
                OrderedJson out = OrderedJson::array();
                for (const PlaceStat& s : import_preview_task(c.library(), known_folders()))
                  out.push_back(place_stat_json(s));
                return out;
              }),
      command<std::string>("folder_preview", Thread::Pool, {"path"},
                           [](CommandContext& c, std::string path) -> CommandResult {
                             return place_stat_json(folder_preview_task(path, c.library()));
                           }),
      command<std::optional<std::vector<Place>>>(
          "scan_existing", Thread::Main, {"places"},
          [](CommandContext& c, std::optional<std::vector<Place>> places) -> CommandResult {
            // A run already going drops the request; the answer is the same.
            (void)start_import(c.app.events(), c.library(), std::move(places), known_folders());
            return OrderedJson(nullptr);
          }),
  };
}

}  // namespace mir
