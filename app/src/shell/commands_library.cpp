/*
 * Rows for everything the library stores: shots, recognised texts, folders, tags, settings,
 * backups and auto-filing rules. Every row here runs inline on the main thread. Rows that change
 * many shots answer with a count, rows returning records render them with the owner's JSON
 * function, and the shot listings and rename_shot wrap their JSON with Answer::written. Thumbnails
 * are remade through the state's remaker when one exists, otherwise through a single inline
 * remaker shared by all calls.
 */
#include "shell/commands.h"

#include "library/backup.h"
#include "library/auto_rules.h"
#include "library/folders.h"
#include "library/maintenance.h"
#include "library/settings.h"
#include "library/shot_commands.h"
#include "library/state.h"
#include "library/tags.h"
#include "library/texts.h"
#include "platform/app_handle.h"
#include "platform/local_file_scope.h"

namespace mir {

// Record arguments, read as their owners read them.
template <>
struct ArgReader<std::vector<ShotState>> {
  // Reads the shot states for restore_state: a value that is not an array fails with its type
  // named, and the first element that read_shot_state rejects fails the whole list, so a partial
  // list is never returned.
  static Result<std::vector<ShotState>> read(const OrderedJson& v) {
    if (!v.is_array()) return err(std::string("invalid type: ") + v.type_name() + ", expected a sequence");
    std::vector<ShotState> out;
    for (const auto& e : v) {
      auto s = read_shot_state(e);
      if (!s) return std::move(s).take_error();
      out.push_back(std::move(*s));
    }
    return out;
  }
};
template <>
struct ArgReader<std::vector<Rule>> {
  // Lets save_rules take its rules as read by read_rules.
  static Result<std::vector<Rule>> read(const OrderedJson& v) { return read_rules(v); }
};

namespace {

// A count answer.
CommandResult count(Result<std::uint64_t> r) { return answer(std::move(r)); }

// Uses the state's thumbnail remaker when one is set; otherwise every call shares one
// function-local InlineThumbnailRemaker, created on first use and kept until the program exits.
ThumbnailRemaker& remaker(CommandContext& c) {
  static InlineThumbnailRemaker inline_remaker;
  return c.state.thumbnails ? *c.state.thumbnails : static_cast<ThumbnailRemaker&>(inline_remaker);
}

using Ids = std::vector<std::string>;

}  // namespace

std::vector<CommandRow> library_command_rows() {
  return {
      // Shots.
      command("list_shots", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                // list_shots is given the chosen remaker; its JSON is then moved into a written
                // answer rather than copied.
                auto json = list_shots(c.library(), remaker(c));
                if (!json) return std::move(json).take_error();
                return CommandResult(Answer::written(std::move(json).value()));
              }),
      command<std::optional<std::int64_t>>(
          "list_shot_table", Thread::Main, {"first"},
          [](CommandContext& c, std::optional<std::int64_t> first) -> CommandResult {
            // When first is absent, head stays an empty optional and list_shot_table receives it
            // as such.
            std::optional<std::size_t> head;
            if (first) {
              // Negative values are refused before the cast, which would turn -1 into the largest
              // size_t; for -1 the error reads: invalid args `first` for command
              // `list_shot_table`: below zero.
              if (*first < 0) return err(invalid_args_text("first", "list_shot_table", "below zero"));
              head = static_cast<std::size_t>(*first);
            }
            // For first = 25, head is 25 and the table is built with that value.
            auto table = list_shot_table(c.library(), remaker(c), head);
            if (!table) return std::move(table).take_error();
            return CommandResult(Answer::written(std::move(table).value()));
          }),
      command("library_dir", Thread::Main, {},
              [](CommandContext& c) { return answer(library_dir(c.library())); }),
      command("open_library_folder", Thread::Main, {},
              [](CommandContext& c) { return answer(open_library_folder(c.library(), c.app.launcher())); }),
      command<Ids, bool>("set_pinned", Thread::Main, {"ids", "pinned"},
                         [](CommandContext& c, Ids ids, bool pinned) { return count(set_pinned(c.library(), ids, pinned)); }),
      command<Ids>("trash_shots", Thread::Main, {"ids"},
                   [](CommandContext& c, Ids ids) { return count(trash_shots(c.library(), ids)); }),
      command<Ids>("restore_shots", Thread::Main, {"ids"},
                   [](CommandContext& c, Ids ids) { return count(restore_shots(c.library(), ids)); }),
      command<Ids, Ids>("untrash_shots", Thread::Main, {"ids", "pinned"},
                        [](CommandContext& c, Ids ids, Ids pinned) { return count(untrash_shots(c.library(), ids, pinned)); }),
      command<std::vector<ShotState>>("restore_state", Thread::Main, {"items"},
                                      [](CommandContext& c, std::vector<ShotState> items) {
                                        // The items were already read by the ArgReader above, so
                                        // one bad record fails the call before any state is
                                        // restored.
                                        return count(restore_state(c.library(), items));
                                      }),
      command<Ids>("keep_shots", Thread::Main, {"ids"},
                   [](CommandContext& c, Ids ids) { return count(keep_shots(c.library(), ids)); }),
      command<std::string, std::string>("rename_shot", Thread::Main, {"id", "title"},
                                        [](CommandContext& c, std::string id, std::string title) -> CommandResult {
                                          // rename_shot yields an optional view inside its Result,
                                          // so there are three outcomes: error, no view, or a
                                          // view.
                                          auto v = rename_shot(c.library(), id, title);
                                          if (!v) return std::move(v).take_error();
                                          // A rename that succeeds without a view answers null
                                          // instead of a shot view.
                                          if (!*v) return OrderedJson(nullptr);
                                          return CommandResult(Answer::written(shot_view_json(**v)));
                                        }),
      command<Ids>("purge_shots", Thread::Main, {"ids"},
                   [](CommandContext& c, Ids ids) -> CommandResult {
                     // Purging needs the trash holder; without it the call fails with no trash and
                     // the library is never touched.
                     if (!c.state.trash) return err("no trash");
                     return count(purge_shots(c.library(), *c.state.trash, ids));
                   }),
      command<std::string>("open_shot", Thread::Main, {"id"},
                           [](CommandContext& c, std::string id) { return answer(open_shot(c.library(), c.app.launcher(), id)); }),
      command<std::string>("reveal_shot", Thread::Main, {"id"},
                           [](CommandContext& c, std::string id) { return answer(reveal_shot(c.library(), c.app.launcher(), id)); }),
      command<std::string>("full_image", Thread::Main, {"id"},
                           [](CommandContext& c, std::string id) { return answer(full_image(c.library(), c.app.file_scope(), id)); }),

      // Recognised texts.
      command<std::string>("get_text", Thread::Main, {"id"},
                           [](CommandContext& c, std::string id) -> CommandResult {
                             auto t = get_text(c.library(), id);
                             if (!t) return std::move(t).take_error();
                             // A shot without a stored text answers null; otherwise the text
                             // itself is the JSON answer.
                             return *t ? OrderedJson(**t) : OrderedJson(nullptr);
                           }),
      command<std::string>("search_text", Thread::Main, {"query"},
                           [](CommandContext& c, std::string query) { return answer(search_text(c.library(), query)); }),
      command("open_text_folder", Thread::Main, {},
              [](CommandContext& c) { return answer(open_text_folder(c.library(), c.app.launcher())); }),
      command<std::string>("open_text_file", Thread::Main, {"id"},
                           [](CommandContext& c, std::string id) { return answer(open_text_file(c.library(), c.app.launcher(), id)); }),
      command("export_all_texts", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                // The export result is rendered by text_export_json; a failure becomes the answer
                // instead.
                auto r = export_all_texts(c.library());
                if (!r) return std::move(r).take_error();
                return text_export_json(*r);
              }),

      // Folders.
      command("list_folders", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto r = list_folders(c.library());
                if (!r) return std::move(r).take_error();
                return folder_summaries_json(*r);
              }),
      command<std::string, std::string>("create_folder", Thread::Main, {"name", "color"},
                                        [](CommandContext& c, std::string name, std::string color) -> CommandResult {
                                          // Creating a folder answers with the new folder's
                                          // summary, in the same form list_folders uses for each
                                          // entry.
                                          auto r = create_folder(c.library(), name, color);
                                          if (!r) return std::move(r).take_error();
                                          return folder_summary_json(*r);
                                        }),
      command<std::int64_t, std::string>("rename_folder", Thread::Main, {"id", "name"},
                                         [](CommandContext& c, std::int64_t id, std::string name) {
                                           // Folders are named by a 64-bit integer id, while shots
                                           // are named by strings; the answer is whatever
                                           // rename_folder returns.
                                           return answer(rename_folder(c.library(), id, name));
                                         }),
      command<std::int64_t, std::string>("set_folder_color", Thread::Main, {"id", "color"},
                                         [](CommandContext& c, std::int64_t id, std::string color) {
                                           return answer(set_folder_color(c.library(), id, color));
                                         }),
      command<std::int64_t>("delete_folder", Thread::Main, {"id"},
                            [](CommandContext& c, std::int64_t id) { return count(delete_folder(c.library(), id)); }),
      command<Ids, std::int64_t>("add_to_folder", Thread::Main, {"ids", "folder"},
                                 [](CommandContext& c, Ids ids, std::int64_t folder) {
                                   // Shot ids come first and the folder id second; the answer is a
                                   // count.
                                   return count(add_to_folder(c.library(), ids, folder));
                                 }),
      command<Ids, std::int64_t>("remove_from_folder", Thread::Main, {"ids", "folder"},
                                 [](CommandContext& c, Ids ids, std::int64_t folder) {
                                   // Same argument order as add_to_folder, and a count as the
                                   // answer.
                                   return count(remove_from_folder(c.library(), ids, folder));
                                 }),

      // Tags.
      command("list_tags", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto r = list_tags(c.library());
                if (!r) return std::move(r).take_error();
                return tag_summaries_json(*r);
              }),
      command<Ids, std::string>("add_tag", Thread::Main, {"ids", "tag"},
                                [](CommandContext& c, Ids ids, std::string tag) { return answer(add_tag(c.library(), ids, tag)); }),
      command<Ids, std::string>("remove_tag", Thread::Main, {"ids", "tag"},
                                [](CommandContext& c, Ids ids, std::string tag) { return count(remove_tag(c.library(), ids, tag)); }),
      command<std::string, std::string>("rename_tag", Thread::Main, {"old", "name"},
                                        [](CommandContext& c, std::string old, std::string name) {
                                          // The current name is read from key old and the new one
                                          // from key name.
                                          return answer(rename_tag(c.library(), old, name));
                                        }),
      command<std::string>("delete_tag", Thread::Main, {"tag"},
                           [](CommandContext& c, std::string tag) { return count(delete_tag(c.library(), tag)); }),

      // Settings and backups.
      command("get_settings", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                // Only reading happens here; writing settings is the set_settings row among the
                // shell rows.
                auto s = get_settings(c.library());
                if (!s) return std::move(s).take_error();
                return settings_json(*s);
              }),
      command("list_backups", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto r = list_backups(c.library());
                if (!r) return std::move(r).take_error();
                return backup_entries_json(*r);
              }),
      command("backup_now", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                // Answers with a single backup entry rendered by backup_entry_json, not the whole
                // list that list_backups gives.
                auto r = backup_now(c.library());
                if (!r) return std::move(r).take_error();
                return backup_entry_json(*r);
              }),
      command<std::string>("restore_backup", Thread::Main, {"name"},
                           [](CommandContext& c, std::string name) {
                             // Restoring is given the event sink as well as the library, unlike
                             // the other backup rows.
                             return answer(restore_backup(c.library(), c.app.events(), name));
                           }),
      command("open_backup_folder", Thread::Main, {},
              [](CommandContext& c) { return answer(open_backup_folder(c.library(), c.app.launcher())); }),

      // Auto-filing rules.
      command("list_rules", Thread::Main, {},
              [](CommandContext& c) -> CommandResult {
                auto r = list_rules(c.library());
                if (!r) return std::move(r).take_error();
                return rule_list_json(*r);
              }),
      command<std::vector<Rule>>("save_rules", Thread::Main, {"rules"},
                                 [](CommandContext& c, std::vector<Rule> rules) -> CommandResult {
                                   // The rules are moved into save_rules, and the answer is what
                                   // it returns, rendered by rules_json, not the rules as sent.
                                   auto r = save_rules(c.library(), std::move(rules));
                                   if (!r) return std::move(r).take_error();
                                   return rules_json(*r);
                                 }),
      command<std::optional<std::string>>("apply_rules", Thread::Main, {"id"},
                                          [](CommandContext& c, std::optional<std::string> id) {
                                            // The optional id is passed on as is, together with
                                            // the event sink; the answer is a count.
                                            return count(apply_rules(c.library(), c.app.events(), id));
                                          }),
  };
}

}  // namespace mir
