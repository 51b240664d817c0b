// Where the outside OCR program is: found once at start, kept in AppState and
// handed to whatever runs it. No engine is an empty optional.
//
// Looked for, in order: a `tesseract` folder shipped in the program's resource
// folder (copied once into a per-user folder when its path is not pure ASCII),
// the language folder named by MIRELANTA_TESSDATA with the `tesseract` on PATH,
// and last the system's `tesseract` on PATH with the language folder it reports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mir {

struct OcrEngine {
  std::filesystem::path dir;       // working folder of every run
  std::filesystem::path exe;       // the program to start
  std::filesystem::path tessdata;  // language data

  bool operator==(const OcrEngine&) const = default;
};

// Marker file of an engine copy; holds the manifest of what was copied.
inline constexpr const char* kEngineMarker = "mirelanta-engine.txt";

// May copy files and writes its problems to ocr.log. Takes no lock.
std::optional<OcrEngine> find_ocr_engine(const std::optional<std::filesystem::path>& resource_dir);

// Every byte of the path below 128; an empty path is ASCII.
bool is_ascii_path(const std::filesystem::path& path);

// "ukr", "eng", "deu", "spa", "fra", "ita", "rus".
const std::vector<std::string>& supported_ocr_langs();

// The codes, in the given order (repeats kept), whose "<code>.traineddata"
// exists in the engine's language folder.
std::vector<std::string> installed_languages(const OcrEngine& engine, const std::vector<std::string>& codes);

// The codes joined with `sep` ("ukr+eng", "ukr,eng").
std::string join_langs(const std::vector<std::string>& codes, std::string_view sep);

// "<name>:<size>:<sha256>" of every plain file directly in `dir` and in
// `dir`/tessdata, sorted byte-wise and joined with "|". Unreadable entries and
// folders contribute nothing.
std::string engine_manifest(const std::filesystem::path& dir);

// Where a non-ASCII engine folder is copied: the user's own data folder
// ($XDG_DATA_HOME, else ~/.local/share) joined with Mirelanta/engine; empty
// when no home is known.
std::vector<std::filesystem::path> engine_copy_candidates();

// The start line of ocr.log: "Запуск <version>: tesseract <exe> · мови: <codes>"
// with the installed supported codes, or "Запуск: модуль розпізнавання не знайдено".
std::string engine_start_line(const std::optional<OcrEngine>& engine);

// The folder of the running program (its resources lie beside it), or none.
std::optional<std::filesystem::path> program_resource_dir();

}  // namespace mir
