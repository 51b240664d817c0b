/*
 * Finds the outside tesseract program and its language folder. find_ocr_engine tries three sources
 * in turn: the resource folder, the MIRELANTA_TESSDATA variable, then the program on PATH. Each
 * source gives an OcrEngine or none, and each writes its reasons to ocr.log. A resource folder
 * whose path has non-ASCII bytes is copied into a per-user folder. The copy holds a marker with a
 * manifest of each file's name, size and SHA-256, so a later start reuses the copy only while the
 * manifest still matches the install. The file also holds helpers for installed language codes,
 * joining codes, and the log's start line.
 */
#include "ocr/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "common/data_home.h"
#include "common/files.h"
#include "common/utf8.h"
#include "image/digest.h"
#include "library/paths.h"
#include "util/child_process.h"

namespace fs = std::filesystem;

namespace mir {

namespace {

constexpr const char* kProgramName = "tesseract";
// The engine's own files: language data runs to tens of MiB a language.
constexpr std::uint64_t kMaxEngineFileBytes = std::uint64_t{1} << 30;

// This is only an existence test: it is true whenever stat succeeds, whatever the file type.
bool metadata_readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// One folder level at a time, each created private to this user.
Status create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  // Recursion stops at the first existing folder. For the root, parent_path equals the path
  // itself, which also ends it.
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto st = create_private_dirs(dir.parent_path()); !st) return st;
  }
  // EEXIST is tolerated because the folder may appear between the check and mkdir. EEXIST is also
  // returned for a plain file, hence the directory check after it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(std::strerror(errno));
  if (!fs::is_directory(dir, ec)) return err(fmt::format("{} is not a folder", dir.string()));
  return {};
}

// Copies the plain files directly in `from` into `to` (created when missing).
Status copy_plain_files(const fs::path& from, const fs::path& to) {
  if (auto st = create_private_dirs(to); !st) return st;
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return err(ec.message());
  // An error from increment(ec) is caught by the check at the top of the next pass.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(ec.message());
    std::error_code sec;
    auto status = it->symlink_status(sec);
    // symlink_status does not follow links, so links, folders and special files are skipped.
    // Copied files keep their permission bits masked to 0777, so the program stays executable.
    if (sec || !fs::is_regular_file(status)) continue;
    // The copy's folder is the program's own: what stands under a name there
    // makes way, never written through.
    if (auto st = copy_regular_file(it->path(), to / it->path().filename(),
                                    static_cast<unsigned>(status.permissions()) & 0777);
        !st)
      return st;
  }
  return {};
}

void add_manifest_entries(const fs::path& folder, std::vector<std::string>& entries) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed adds nothing, and the manifest is built from the rest.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code sec;
    auto status = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(status)) continue;
    auto bytes = read_file(it->path(), kMaxEngineFileBytes, Links::Refuse);
    if (!bytes) continue;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
    entries.push_back(fmt::format("{}:{}:{}", it->path().filename().string(), bytes->size(),
                                  sha256_hex(std::span<const uint8_t>(data, bytes->size()))));
  }
}

std::optional<OcrEngine> engine_from_resources(const fs::path& resource_dir) {
  // The engine lives in resource_dir/tesseract, with the program of the same name inside it.
  const fs::path dir = fs::path(plain_path_text(resource_dir.string())) / kProgramName;
  const fs::path program = dir / kProgramName;
  if (!metadata_readable(program)) {
    append_ocr_log(fmt::format("Tesseract не знайдено: {}", program.string()));
    return std::nullopt;
  }
  const std::vector<fs::path> candidates = engine_copy_candidates();
  fs::path chosen = dir;
  // A pure-ASCII install is used in place and is never copied.
  if (!is_ascii_path(dir)) {
    const std::string manifest = engine_manifest(dir);
    bool found = false;
    for (const fs::path& candidate : candidates) {
      if (!is_ascii_path(candidate)) continue;
      const fs::path marker = candidate / kEngineMarker;
      // The copy is reused only when the marker's content equals the current manifest exactly,
      // that is, the same names, sizes and hashes as the install.
      if (auto text = read_file(marker, manifest.size(), Links::Refuse); text && *text == manifest) {
        chosen = candidate;
        found = true;
        break;
      }
      std::error_code ec;
      // The marker is removed before copying and written last, through a temporary file. An
      // interrupted copy therefore leaves no marker and is redone on the next start.
      fs::remove(marker, ec);
      Status st = copy_plain_files(dir, candidate);
      if (st) st = copy_plain_files(dir / "tessdata", candidate / "tessdata");
      if (st) st = write_file_via(candidate / "mirelanta-engine.tmp", marker, manifest, 0600);
      if (!st) {
        append_ocr_log(fmt::format("Не вдалося скопіювати модуль у {}: {}", candidate.string(), st.error()));
        // A candidate that fails is logged and skipped, and the next candidate is tried.
        continue;
      }
      append_ocr_log(fmt::format("Модуль розпізнавання скопійовано в {} (у шляху {} є кирилиця)",
                                 candidate.string(), dir.string()));
      chosen = candidate;
      found = true;
      break;
    }
    // Without a usable copy, the non-ASCII install folder itself is used.
    if (!found) append_ocr_log("Немає папки з латинською назвою для модуля — пробую з місця встановлення");
  }
  // The program and the language folder are both taken from the chosen folder, whether that is the
  // copy or the install.
  return OcrEngine{chosen, chosen / program.filename(), chosen / "tessdata"};
}

// MIRELANTA_TESSDATA names the language folder; the program is found on PATH
// when it runs. Nothing is checked for existence.
std::optional<OcrEngine> engine_from_environment() {
  const char* value = std::getenv("MIRELANTA_TESSDATA");
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  const fs::path tessdata(plain_path_text(value));
  fs::path dir;
  // An empty or root value gives "." as the working folder; "/a/tessdata" gives "/a".
  if (tessdata.empty() || tessdata == tessdata.root_path()) {
    dir = ".";
  } else {
    dir = tessdata.parent_path();
  }
  // The program is a bare name, so it is looked up on PATH when it is started.
  return OcrEngine{dir, kProgramName, tessdata};
}

// The language folder a `tesseract` reports in its list of languages:
// List of available languages in "/usr/share/tesseract-ocr/5/tessdata/" (8):
std::optional<fs::path> reported_tessdata(const ChildRun& run) {
  for (const std::string* text : {&run.out, &run.err}) {
    const auto at = text->find("languages in \"");
    if (at == std::string::npos) continue;
    // 14 is the length of `languages in "`, so `begin` is the first character of the folder.
    const auto begin = at + 14;
    const auto end = text->find('"', begin);
    // Empty quotes or a missing closing quote move on to the other stream.
    if (end == std::string::npos || end == begin) continue;
    std::string folder = text->substr(begin, end - begin);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return fs::path(folder);
  }
  return std::nullopt;
}

std::optional<OcrEngine> engine_from_system() {
  auto program = find_on_path(kProgramName);
  if (!program) return std::nullopt;
  ChildSpec spec;
  spec.program = *program;
  spec.args = {"--list-langs"};
  spec.time_limit = std::chrono::seconds(30);
  ChildRun run = run_child(spec);
  // Output is parsed only from a run that started and exited with 0.
  auto tessdata = run.started() && run.exit_code == 0 ? reported_tessdata(run) : std::nullopt;
  if (!tessdata) {
    append_ocr_log(fmt::format("Tesseract {} не назвав папку мовних файлів", program->string()));
    return std::nullopt;
  }
  // The program's own folder becomes the working folder.
  return OcrEngine{program->parent_path(), *program, *tessdata};
}

}  // namespace

bool is_ascii_path(const fs::path& path) {
  const std::string& s = path.native();
  // The native bytes are compared, so any UTF-8 multibyte character, whose bytes are all 128 or
  // above, makes the path non-ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

const std::vector<std::string>& supported_ocr_langs() {
  static const std::vector<std::string> langs = {"ukr", "eng", "deu", "spa", "fra", "ita", "rus"};
  return langs;
}

std::vector<std::string> installed_languages(const OcrEngine& engine, const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  for (const auto& code : codes) {
    // Presence is tested with stat on "<tessdata>/<code>.traineddata"; the file is not opened.
    if (metadata_readable(engine.tessdata / fmt::format("{}.traineddata", code))) out.push_back(code);
  }
  return out;
}

std::string join_langs(const std::vector<std::string>& codes, std::string_view sep) {
  std::string out;
  for (const auto& c : codes) {
    // The separator goes only between codes: {"ukr","eng"} with "+" gives "ukr+eng", and no codes
    // give "".
    if (!out.empty()) out += sep;
    out += c;
  }
  return out;
}

std::string engine_manifest(const fs::path& dir) {
  std::vector<std::string> entries;
  add_manifest_entries(dir, entries);
  add_manifest_entries(dir / "tessdata", entries);
  // Sorting makes the manifest independent of directory listing order, so the install's manifest
  // and the marker's content can be compared as strings.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += '|';
    out += e;
  }
  return out;
}

std::vector<fs::path> engine_copy_candidates() {
  fs::path base;
  // XDG_DATA_HOME is used only when it is an absolute path; otherwise the home folder is used.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (fs::path home = home_dir(); !home.empty()) {
    base = home / ".local" / "share";
  } else {
    return {};
  }
  return {base / "Mirelanta" / "engine"};
}

std::string engine_start_line(const std::optional<OcrEngine>& engine) {
  if (!engine) return "Запуск: модуль розпізнавання не знайдено";
  return fmt::format("Запуск {}: tesseract {} · мови: {}", MIRELANTA_VERSION, engine->exe.string(),
                     join_langs(installed_languages(*engine, supported_ocr_langs()), ","));
}

std::optional<fs::path> program_resource_dir() {
  std::error_code ec;
  // On Linux, /proc/self/exe links to the running binary, so its folder holds the resources.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<OcrEngine> find_ocr_engine(const std::optional<fs::path>& resource_dir) {
  // The resource folder comes first; the environment and then PATH are tried only when it gives no
  // engine.
  if (resource_dir) {
    if (auto engine = engine_from_resources(*resource_dir)) return engine;
  }
  if (auto engine = engine_from_environment()) return engine;
  return engine_from_system();
}

}  // namespace mir
