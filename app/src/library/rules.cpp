/*
 * Converts auto-filing rules between JSON and `Rule` records and reads and writes `rules.json` in
 * the library's metadata folder. `read_rules_text` parses while listing repeated keys, rejects any
 * rule key repeated inside a rule object, then hands the array to `read_rules`, which reads each
 * element through `read_rule`. Saving first moves aside whatever non-file stands at the target,
 * then writes pretty JSON through `rules.json.tmp`. Loading returns an empty list when the file is
 * missing; on any read, UTF-8 or parse failure it also keeps a `.bad` copy.
 */
#include "library/rules.h"

#include <fmt/format.h>

#include "common/files.h"
#include "common/unicode.h"
#include "library/paths.h"
#include "library/settings.h"

namespace mir {
namespace fs = std::filesystem;

fs::path rules_file_path(const fs::path& library) { return meta_path(library, "rules.json"); }

Result<Rule> read_rule(const OrderedJson& v) {
  if (!v.is_object()) return err(fmt::format("invalid type: {}, expected struct Rule", v.type_name()));
  Rule r;
  // A missing key keeps the default, and an error is prefixed with its key, as in "keep: …".
  auto field = [&](const char* key, auto read, auto& out) -> Status {
    auto it = v.find(key);
    if (it == v.end()) return {};
    auto got = read(*it);
    if (!got) return err(fmt::format("{}: {}", key, got.error()));
    out = std::move(got).value();
    return {};
  };
  // Every element of the braced list is evaluated before the loop runs, so all seven keys are
  // read. The first failure in list order is the one reported.
  for (auto st : {field("id", json_string, r.id), field("on", json_bool, r.on),
                  field("when", json_string, r.when), field("value", json_string, r.value),
                  field("folder", json_opt_i64, r.folder), field("tag", json_string, r.tag),
                  field("keep", json_opt_u32, r.keep)}) {
    if (!st) return std::move(st).take_error();
  }
  return r;
}

Result<std::vector<Rule>> read_rules(const OrderedJson& v) {
  if (!v.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", v.type_name()));
  std::vector<Rule> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = read_rule(e);
    // One bad rule fails the whole list.
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(r).value());
  }
  return out;
}

bool is_rule_key(std::string_view key) {
  for (const char* k : {"id", "on", "when", "value", "folder", "tag", "keep"})
    if (key == k) return true;
  return false;
}

Result<std::vector<Rule>> read_rules_text(std::string_view text) {
  auto parsed = parse_json_listing_repeats(text);
  if (!parsed) return std::move(parsed).take_error();
  // The rule objects stand at depth 2, inside the array. Keys other than the
  // seven are ignored, repeated or not.
  for (const RepeatedKey& r : parsed->repeated) {
    if (r.depth == 2 && is_rule_key(r.key)) return err(fmt::format("duplicate field `{}`", r.key));
  }
  return read_rules(parsed->value);
}

OrderedJson rule_json(const Rule& r) {
  OrderedJson o = OrderedJson::object();
  o["id"] = r.id;
  o["on"] = r.on;
  o["when"] = r.when;
  o["value"] = r.value;
  // An absent folder or keep is written as null rather than left out, so every rule object has all
  // seven keys.
  o["folder"] = r.folder ? OrderedJson(*r.folder) : OrderedJson(nullptr);
  o["tag"] = r.tag;
  o["keep"] = r.keep ? OrderedJson(*r.keep) : OrderedJson(nullptr);
  return o;
}

OrderedJson rules_json(const std::vector<Rule>& rules) {
  OrderedJson a = OrderedJson::array();
  for (const auto& r : rules) a.push_back(rule_json(r));
  return a;
}

std::string serialize_rules(const std::vector<Rule>& rules) { return dump_compact(rules_json(rules)); }
std::string rules_file_text(const std::vector<Rule>& rules) { return dump_pretty(rules_json(rules)); }

Status save_rules_file(const fs::path& library, const std::vector<Rule>& rules) {
  fs::path target = rules_file_path(library);
  fs::path tmp = target;
  // For "rules.json" this gives "rules.json.tmp".
  tmp.replace_extension("json.tmp");
  if (auto st = move_aside_non_file(target); !st) return st;
  return write_via_tmp(tmp, target, rules_file_text(rules));
}

std::vector<Rule> load_rules_file(const fs::path& library) {
  fs::path file = rules_file_path(library);
  std::error_code ec;
  // An error while checking counts as a missing file: empty rules and no copy.
  if (!fs::exists(file, ec)) return {};
  auto bytes = read_file(file, kMaxRulesFileBytes, Links::Refuse);
  // Read failure, invalid UTF-8 and a rejected text all lead to the same `.bad` copy below.
  if (bytes && is_valid_utf8(*bytes)) {
    if (auto rules = read_rules_text(*bytes)) return std::move(rules).value();
  }
  keep_bad_copy(file);
  return {};
}

}  // namespace mir
