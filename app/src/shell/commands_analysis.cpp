#include "shell/commands.h"

#include "blur/area.h"
#include "blur/blur_region.h"
#include "platform/app_handle.h"
#include "similar/stacks.h"

namespace mir {

template <>
struct ArgReader<std::vector<Area>> {
  static Result<std::vector<Area>> read(const OrderedJson& v) { return read_areas(v); }
};

std::vector<CommandRow> analysis_command_rows() {
  return {
      // Similar stacks and blur.
      command("similar_stacks", Thread::Pool, {},
              [](CommandContext& c) -> CommandResult {
                auto stacks = similar_stacks_task(c.library());
                if (!stacks) return std::move(stacks).take_error();
                return CommandResult(Answer::written(similar_stacks_json(*stacks)));
              }),
      command<std::vector<std::string>>("remove_copies", Thread::Main, {"ids"},
                                        [](CommandContext& c, std::vector<std::string> ids) -> CommandResult {
                                          auto states = remove_copies(c.library(), ids);
                                          if (!states) return std::move(states).take_error();
                                          OrderedJson out = OrderedJson::array();
                                          for (const auto& s : *states) out.push_back(shot_state_json(s));
                                          return out;
                                        }),
      command<std::string, std::vector<Area>>(
          "blur_region", Thread::Pool, {"id", "areas"},
          [](CommandContext& c, std::string id, std::vector<Area> areas) -> CommandResult {
            auto view = blur_region(c.library(), c.app.events(), id, areas);
            if (!view) return std::move(view).take_error();
            return CommandResult(Answer::written(shot_view_json(*view)));
          }),
  };
}

}  // namespace mir
