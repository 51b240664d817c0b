/*
 * Filing rules are applied in two ways: to one new shot at a time through apply_rules_to_shot, or
 * to the whole library through apply_rules. Both build a RuleMatcher that holds the enabled rules
 * with their terms already lower-cased, and the matcher edits records in place. normalize_rules
 * checks a list the page sends before save_rules writes it to the rules file and swaps it into the
 * state. apply_rules works on copies of the records under the library lock, writes back only those
 * a rule changed, and logs and emits its event after the lock is released.
 */
#include "library/auto_rules.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/unicode.h"
#include "library/paths.h"
#include "library/rules.h"
#include "library/tags.h"
#include "util/text_hash.h"

namespace mir {

namespace {

// A term matches when it occurs anywhere in the haystack as a substring, so the term "code"
// matches the folded app name "vscode".
bool contains_any(std::string_view haystack, const std::vector<std::string>& terms) {
  return std::any_of(terms.begin(), terms.end(), [&](const std::string& t) {
    return haystack.find(t) != std::string_view::npos;
  });
}

bool has_non_white(std::string_view text) { return !trim_white(text).empty(); }

// These are the keep values a rule may carry; normalize_rules refuses any other number with
// "keep".
bool valid_keep(std::uint32_t keep) {
  switch (keep) {
    case 0: case 3: case 7: case 14: case 30: case 90: return true;
    default: return false;
  }
}

}  // namespace

std::vector<std::string> rule_terms(std::string_view value) {
  std::vector<std::string> terms;
  std::size_t start = 0;
  // The test is <= so that the piece after the last separator is read too. For "a,B;;c" the pieces
  // are "a", "b", "" and "c", and dropping the empty one gives three terms. An empty value yields
  // no terms.
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(",;\n", start);
    if (end == std::string_view::npos) end = value.size();
    std::string piece = lower_full(trim_white(value.substr(start, end - start)));
    if (!piece.empty()) terms.push_back(std::move(piece));
    start = end + 1;
  }
  return terms;
}

RuleMatcher::RuleMatcher(const std::vector<Rule>& rules, const std::vector<Folder>& folders,
                         const ShotList& shots, bool index_tags)
    : shots_(shots), index_tags_(index_tags) {
  rules_.reserve(rules.size());
  for (const Rule& r : rules) {
    // Disabled rules never enter the list, so has_enabled_text_rule and apply see only enabled
    // ones. The stored pointer points into the caller's vector, which must not be resized while
    // the matcher lives.
    if (!r.on) continue;
    rules_.push_back({&r, rule_terms(r.value), r.tag.empty() ? std::string() : lower_full(r.tag)});
  }
  for (const Folder& f : folders) folder_ids_.insert(f.id);
}

bool RuleMatcher::has_enabled_text_rule() const {
  return std::any_of(rules_.begin(), rules_.end(),
                     [](const Prepared& p) { return p.rule->when == "text"; });
}

// Without the index, each call runs canonical_tag over all shots and answers a reference into one
// scratch string, which the next call overwrites.
const std::string& RuleMatcher::tag_form(const Prepared& p) {
  if (!index_tags_) {
    form_scratch_ = canonical_tag(shots_, p.rule->tag);
    return form_scratch_;
  }
  // The map is built only on the first tag action, and try_emplace keeps the first stored form met
  // for each folded tag. A tag that no shot carries yet keeps the rule's own spelling.
  if (!indexed_) {
    for (const Record& r : shots_)
      for (const std::string& t : r.tags) forms_.try_emplace(fold_.fold(t), t);
    indexed_ = true;
  }
  auto it = forms_.find(p.tag_folded);
  return it == forms_.end() ? p.rule->tag : it->second;
}

std::optional<std::string> RuleMatcher::apply(Record& record, std::optional<std::string_view> text,
                                              bool only_text) {
  if (rules_.empty()) return std::nullopt;
  // Folding is lazy: a shot that meets no app rule never folds its app name, and its text is
  // folded at most once however many text rules there are.
  const std::string* app = nullptr;      // folded once per shot, when needed
  std::optional<std::string> text_folded;  // likewise
  bool text_checked = false;
  std::string notes;
  auto note = [&notes](std::string s) {
    if (!notes.empty()) notes += ", ";
    notes += s;
  };

  for (const Prepared& p : rules_) {
    const Rule& rule = *p.rule;
    if (only_text && rule.when != "text") continue;
    bool match = false;
    if (rule.when == "app") {
      if (!app) app = &fold_.fold(record.app);
      match = !app->empty() && contains_any(*app, p.terms);
    } else if (rule.when == "source") {
      // A source rule matches only when a whole term equals the record's source exactly, not as a
      // substring.
      match = std::find(p.terms.begin(), p.terms.end(), record.source) != p.terms.end();
    } else if (rule.when == "text") {
      if (!text_checked) {
        text_checked = true;
        // Text made only of white space counts as no text, so no text rule matches it.
        if (text && has_non_white(*text)) text_folded = lower_full(*text);
      }
      match = text_folded && contains_any(*text_folded, p.terms);
    }
    if (!match) continue;

    // A folder is added only when it still exists among the library's folders and the record lacks
    // it, so a rule naming a deleted folder files nothing.
    if (rule.folder && folder_ids_.contains(*rule.folder) &&
        std::find(record.folders.begin(), record.folders.end(), *rule.folder) ==
            record.folders.end()) {
      record.folders.push_back(*rule.folder);
      note(fmt::format("папка {}", *rule.folder));
    }
    // Tags are compared by folded form, so a rule tag "Work" adds nothing to a shot already tagged
    // "work".
    if (!rule.tag.empty() &&
        std::none_of(record.tags.begin(), record.tags.end(),
                     [&](const std::string& t) { return fold_.fold(t) == p.tag_folded; })) {
      record.tags.push_back(tag_form(p));
      note(fmt::format("тег {}", rule.tag));
    }
    // A later matching rule with another keep value overrides an earlier one, and each change is
    // noted.
    if (rule.keep && record.keep != rule.keep) {
      record.keep = rule.keep;
      note(fmt::format("термін {}", *rule.keep));
    }
  }
  if (notes.empty()) return std::nullopt;
  return notes;
}

std::optional<std::string> apply_rules_to_shot(const LibraryState& state, Record& record,
                                               std::optional<std::string_view> text,
                                               bool only_text) {
  if (state.rules.empty()) return std::nullopt;
  // The tag index is left off here: for a single record, one canonical_tag scan costs less than
  // folding every tag in the library into a map.
  RuleMatcher matcher(state.rules, state.folders, state.shots, false);
  return matcher.apply(record, text, only_text);
}

// The rules vector is edited in place and returned, and the first failing rule ends the check.
Result<std::vector<Rule>> normalize_rules(std::vector<Rule> rules,
                                          const std::vector<Folder>& folders, std::int64_t now) {
  if (rules.size() > kMaxRules) return err("ERR:rule_bad|too_many");
  std::unordered_set<std::int64_t> folder_ids;
  for (const Folder& f : folders) folder_ids.insert(f.id);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    Rule& r = rules[i];
    if (r.when != "app" && r.when != "source" && r.when != "text") return err("ERR:rule_bad|kind");
    r.value = cp_take(trim_white(r.value), 100);
    if (r.when == "source") {
      r.value = lower_full(r.value);
      // The check comes after lower-casing, so "Browser" is accepted and stored as "browser".
      if (r.value != "clipboard" && r.value != "browser") return err("ERR:rule_bad|source");
    }
    if (rule_terms(r.value).empty()) return err("ERR:rule_bad|value");
    if (r.folder && !folder_ids.contains(*r.folder)) return err("ERR:rule_bad|folder");
    std::string tag = trim_white(r.tag);
    // Leading "#" signs are stripped before the cut: "  ##work " becomes "work", and a tag made
    // only of "#" signs becomes empty.
    std::size_t hashes = tag.find_first_not_of('#');
    tag.erase(0, hashes == std::string::npos ? tag.size() : hashes);
    r.tag = cp_take(trim_white(tag), 40);
    if (r.keep && !valid_keep(*r.keep)) return err("ERR:rule_bad|keep");
    if (!r.folder && !r.keep && r.tag.empty()) return err("ERR:rule_bad|action");
    // With now at 1000, the third rule without an id gets "r1002"; sat_add keeps the sum from
    // overflowing.
    if (trim_white(r.id).empty())
      r.id = "r" + std::to_string(sat_add(now, static_cast<std::int64_t>(i)));
  }
  return rules;
}

OrderedJson rule_list_json(const std::vector<Rule>& rules) {
  OrderedJson j = OrderedJson::object();
  j["rules"] = rules_json(rules);
  return j;
}

Result<std::vector<Rule>> list_rules(const SharedLibrary& lib) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return clone_rules((*guard)->rules);
}

Result<std::vector<Rule>> save_rules(const SharedLibrary& lib, std::vector<Rule> rules,
                                     std::int64_t now) {
  std::size_t total = 0, enabled = 0;
  std::vector<Rule> saved;
  {
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    LibraryState& s = **guard;
    auto clean = normalize_rules(std::move(rules), s.folders, now);
    if (!clean) return std::move(clean).take_error();
    // The file is written first, so when the write fails the state keeps its old rules.
    if (auto st = save_rules_file(s.library, *clean); !st) return err("ERR:rules|" + st.error());
    s.rules = clone_rules(*clean);
    saved = std::move(*clean);
  }
  total = saved.size();
  enabled = static_cast<std::size_t>(
      std::count_if(saved.begin(), saved.end(), [](const Rule& r) { return r.on; }));
  append_ocr_log(fmt::format("Правила збережено: {} (увімкнено {})", total, enabled));
  return saved;
}

namespace {

// Stored texts by shot id; a failing read gives none at all.
TextMap<std::string> read_texts(Db& db) {
  TextMap<std::string> texts;
  auto q = Stmt::prepare(db, "SELECT id, text FROM texts");
  if (!q) return texts;
  while (true) {
    auto row = q->step();
    // Any step or column failure drops every text, so text rules then match no shot rather than
    // only some of them.
    if (!row) return {};
    if (!*row) break;
    auto id = q->text(0);
    auto text = q->text(1);
    if (!id || !text) return {};
    texts.insert_or_assign(std::move(*id), std::move(*text));
  }
  return texts;
}

// An error while checking counts as the file being absent.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

Result<std::uint64_t> apply_rules(const SharedLibrary& lib, EventSink& sink,
                                  const std::optional<std::string>& id) {
  std::uint64_t count = 0;
  {
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    LibraryState& s = **guard;
    // The narrowed list is a list of its own: the state's rules stay as they are.
    std::vector<Rule> chosen;
    for (const Rule& r : s.rules)
      if (!id || r.id == *id) chosen.push_back(r);
    // The matcher points into chosen, which outlives it within this block. The tag index pays off
    // here because many shots are matched.
    RuleMatcher matcher(chosen, s.folders, s.shots, true);
    TextMap<std::string> texts;
    // Texts are read only when an enabled rule among those chosen looks at text.
    if (matcher.has_enabled_text_rule()) texts = read_texts(s.db);

    std::vector<Record> changed;
    for (const Record& r : s.shots) {
      if (r.trashed) continue;
      std::optional<std::string_view> text;
      if (auto it = texts.find(r.id); it != texts.end()) text = it->second;
      // Rules run on a copy, so the state stays unchanged until write_changed_shots stores the
      // changed shots. An id that matches no rule leaves the matcher empty and the count at 0.
      Record copy = clone_record(r);
      if (!matcher.apply(copy, text, false)) continue;
      // Checked after matching only to spare a file check for shots no rule touches.
      if (!file_exists(r.path)) continue;
      changed.push_back(std::move(copy));
    }
    count = changed.size();
    if (!changed.empty()) {
      if (auto st = write_changed_shots(s, changed); !st) return std::move(st).take_error();
    }
  }
  // Logging and the event both happen after the lock is released. The event goes out only when a
  // shot changed, while the log line is written even for a count of 0.
  append_ocr_log(fmt::format("Правила: застосовано до наявних — змінено {} скрінів", count));
  if (count > 0) (void)sink.emit("library-changed", "null");
  return count;
}

}  // namespace mir
