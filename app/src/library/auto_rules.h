// Auto-filing rules at work: matching a shot against the rule list and filing it
// (folder, tag, keep time), checking and saving the list the page sends, and
// running the rules over the whole library. The record and its file live in
// library/rules.h. Terms are compared after the full lower-case mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"
#include "library/changed_shots.h"
#include "library/state.h"
#include "platform/event_sink.h"

namespace mir {

// The value split at "," ";" and line feeds, pieces trimmed and lower-cased,
// empty pieces dropped, in order.
std::vector<std::string> rule_terms(std::string_view value);

// A rule list prepared for matching: terms folded once, the folder ids in a set,
// and (when `index_tags`) the stored form of every tag folded once into a map,
// so that running over many shots never rescans all tags per shot. Holds
// references: the rules, folders and shots must outlive it unchanged.
class RuleMatcher {
 public:
  RuleMatcher(const std::vector<Rule>& rules, const std::vector<Folder>& folders,
              const ShotList& shots, bool index_tags);

  // Applies the enabled rules (only kind "text" when `only_text`) to `record` in
  // place; answers the notes of what was done joined with ", ", none when nothing.
  std::optional<std::string> apply(Record& record, std::optional<std::string_view> text,
                                   bool only_text);

  bool has_enabled_text_rule() const;

 private:
  struct Prepared {
    const Rule* rule;
    std::vector<std::string> terms;
    std::string tag_folded;
  };
  const std::string& tag_form(const Prepared& p);

  std::vector<Prepared> rules_;
  std::unordered_set<std::int64_t> folder_ids_;
  const ShotList& shots_;
  bool index_tags_;
  bool indexed_ = false;
  std::unordered_map<std::string, std::string> forms_;  // folded tag → first form
  std::string form_scratch_;
  FoldCache fold_;
};

// The state's rules over one record (lock held by the caller). `text`: the
// recognised text when there is one.
std::optional<std::string> apply_rules_to_shot(const LibraryState& state, Record& record,
                                               std::optional<std::string_view> text,
                                               bool only_text);

// The checks and normalisation of `save_rules`, in their order; the first
// failure answers "ERR:rule_bad|<what>". Empty ids become "r" + (now + position).
Result<std::vector<Rule>> normalize_rules(std::vector<Rule> rules,
                                          const std::vector<Folder>& folders, std::int64_t now);

// {"rules": [...]}
OrderedJson rule_list_json(const std::vector<Rule>& rules);

// Page commands.
Result<std::vector<Rule>> list_rules(const SharedLibrary& lib);
// Replaces the list in memory only after rules.json was written ("ERR:rules|<why>"
// otherwise). Answers the normalised list (the page gets `rules_json` of it).
Result<std::vector<Rule>> save_rules(const SharedLibrary& lib, std::vector<Rule> rules,
                                     std::int64_t now = now_ms());
// All rules, or only those whose id equals `id`, over every shot outside the
// trash whose file exists; one transaction; emits `library-changed` when a shot
// changed. Answers the count of changed shots.
Result<std::uint64_t> apply_rules(const SharedLibrary& lib, EventSink& sink,
                                  const std::optional<std::string>& id);

}  // namespace mir
