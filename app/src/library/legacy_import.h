// Takes the shots of the older index files in the metadata folder into the
// database: `index.json` (an array of records) or, only when that file cannot be
// read, the still older `shots.jsonl` (one small object per line).
//
// Entries are taken only when their id is 16 hexadecimal characters and their
// path is safe: an absolute, normalised path in `index.json`; a file inside the
// library folder (relative, no ".." components) in `shots.jsonl`. Others are
// skipped with a line in the diagnostics log. All rows are written in one
// transaction; then `index.json` becomes `index.json.bak` and the library is
// reloaded. Only the database steps can fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "library/record.h"
#include "library/state.h"

namespace mir {

// One element of `index.json` → a record, or why the element (and so the whole
// file) is invalid.
Result<Record> read_legacy_record(const OrderedJson& v);

// The whole text of `index.json` → its records in file order; any fault → error.
Result<std::vector<Record>> read_legacy_index_text(std::string_view text);

// One line of `shots.jsonl` (without its line end) → a record, or nullopt when
// the line does not parse or its sha256 is too short for an id.
std::optional<Record> read_legacy_line(std::string_view line, const std::filesystem::path& library);

// Why an entry must not be imported, or nullopt when it is safe.
std::optional<std::string> legacy_id_fault(std::string_view id);
std::optional<std::string> legacy_index_path_fault(std::string_view path);
std::optional<std::string> legacy_file_fault(std::string_view file);

// index.json and shots.jsonl lie in the metadata folder: a link there is not
// followed, and neither it nor a FIFO or a file over this limit is read.
inline constexpr std::uint64_t kMaxLegacyFileBytes = std::uint64_t{256} << 20;

// The state is not shared yet: no lock is involved.
Status import_legacy_index(LibraryState& state);

}  // namespace mir
