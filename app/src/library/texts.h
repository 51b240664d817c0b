// Recognised texts: storing a recognition result, full-text search, and the text
// files of the export folder. The caller holds the library lock for the internal
// operations; the commands take it themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "library/state.h"
#include "library/views.h"
#include "common/text_analysis.h"

namespace mir {

class Launcher;

inline constexpr std::string_view kNoTxt = "ERR:no_txt";

// A recognition result: the analysis of the text, or the failure's text.
using Recognition = std::variant<TextAnalysis, std::string>;

// Stores the result on the shot (text, search index, flags, title, text file,
// text rules) in one transaction; memory changes only after COMMIT.
// "ERR:not_found" when no shot has the id.
Result<ShotView> set_shot_text(LibraryState& state, std::string_view id, const Recognition& result);

std::optional<std::string> shot_text(Db& db, std::string_view id);

// Writes the shot's text file into `export_dir` and answers its path. Never
// replaces a file that is not this shot's own text file.
Result<std::string> write_text_file(const std::string& export_dir, const Record& shot,
                                    std::string_view text);

std::vector<std::string> untrashed_ids(const ShotList& shots, const std::vector<std::string>& ids);

// The search terms (maximal runs of letters and digits), as the MATCH text.
std::string search_match_text(std::string_view query);

Result<std::optional<std::string>> get_text(const SharedLibrary& lib, std::string_view id);
Result<std::vector<std::string>> search_text(const SharedLibrary& lib, std::string_view query);
Status open_text_folder(const SharedLibrary& lib, Launcher& launcher);
Status open_text_file(const SharedLibrary& lib, Launcher& launcher, std::string_view id);

// What the export of every text did: the files written, and those that could
// not be (a full disk, a folder that cannot be made) with the first one's reason.
struct TextExport {
  std::uint64_t written = 0;
  std::uint64_t failed = 0;
  std::string error;
};
// {"written": n}, with "failed" and "error" when a file could not be written.
OrderedJson text_export_json(const TextExport& e);
Result<TextExport> export_all_texts(const SharedLibrary& lib);

}  // namespace mir
