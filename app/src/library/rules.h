// Auto-filing rules as records and as `rules.json`. What the rules do lives with
// the rule commands; this is only the record and its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace mir {

struct Rule {
  std::string id;
  bool on = true;
  std::string when = "app";  // "app", "source" or "text"
  std::string value;         // terms separated by ",", ";" or line breaks
  std::optional<std::int64_t> folder;
  std::string tag;
  std::optional<std::uint32_t> keep;

  bool operator==(const Rule&) const = default;
};

inline constexpr std::size_t kMaxRules = 50;
// rules.json lies in the metadata folder: read as settings.json is.
inline constexpr std::uint64_t kMaxRulesFileBytes = std::uint64_t{4} << 20;

inline Rule default_rule() { return Rule{}; }

std::filesystem::path rules_file_path(const std::filesystem::path& library);

// One rule object / an array of them; missing keys take defaults, unknown keys are
// ignored (also when repeated), a rule key given twice or a wrong type fails the
// whole input.
Result<Rule> read_rule(const OrderedJson& value);
Result<std::vector<Rule>> read_rules(const OrderedJson& value);
Result<std::vector<Rule>> read_rules_text(std::string_view text);
bool is_rule_key(std::string_view key);

OrderedJson rule_json(const Rule& r);
OrderedJson rules_json(const std::vector<Rule>& rules);
std::string serialize_rules(const std::vector<Rule>& rules);  // compact
std::string rules_file_text(const std::vector<Rule>& rules);  // pretty, "[]" when empty

// rules.json through rules.json.tmp, after moving aside what is no file in its place.
Status save_rules_file(const std::filesystem::path& library, const std::vector<Rule>& rules);

inline std::vector<Rule> clone_rules(const std::vector<Rule>& rules) { return rules; }

// The rules at start: missing → empty. A file that exists but cannot be used is
// copied to rules.json.bad (and logged) before anything can overwrite it; empty list.
std::vector<Rule> load_rules_file(const std::filesystem::path& library);

}  // namespace mir
