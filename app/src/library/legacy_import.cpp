/*
 * Imports shots from an older library's files. It reads index.json, an array of full records, or,
 * when that file cannot be read or is not valid UTF-8, shots.jsonl, one short object per line.
 * Each record's id and paths are checked, and a faulty record is logged and skipped. The rest are
 * saved as rows in one transaction. Then index.json is renamed to index.json.bak and the library
 * is reloaded. `Reader` runs each key through a JSON reader and puts the key name in front of any
 * error.
 */
#include "library/legacy_import.h"

#include <string_view>

#include <fmt/format.h>

#include "common/files.h"
#include "common/unicode.h"
#include "library/paths.h"
#include "library/thumbnails.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

struct Reader {
  // A reference to the object being read, so a Reader must not outlive it.
  const OrderedJson& obj;

  // Required key: missing or of the wrong kind → error.
  template <class T, class F>
  Status need(const char* key, F read, T& out) {
    auto it = obj.find(key);
    // For example, a missing "width" gives "missing field `width`".
    if (it == obj.end()) return err(fmt::format("missing field `{}`", key));
    return take(key, read(*it), out);
  }
  // Key with a default: missing leaves `out` as it is.
  template <class T, class F>
  Status may(const char* key, F read, T& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return {};
    return take(key, read(*it), out);
  }
  template <class T, class R>
  static Status take(const char* key, R got, T& out) {
    // The key goes in front of the reader's message, as "ts: <reason>".
    if (!got) return err(fmt::format("{}: {}", key, got.error()));
    out = std::move(got).value();
    return {};
  }
};

Result<std::optional<std::string>> opt_string(const OrderedJson& v) {
  // An explicit JSON null reads as an empty optional, not as an error.
  if (v.is_null()) return std::optional<std::string>{};
  auto s = json_string(v);
  if (!s) return std::move(s).take_error();
  return std::optional<std::string>(std::move(s).value());
}

Result<std::optional<bool>> opt_bool(const OrderedJson& v) {
  if (v.is_null()) return std::optional<bool>{};
  auto b = json_bool(v);
  if (!b) return std::move(b).take_error();
  return std::optional<bool>(*b);
}

Result<std::vector<std::int64_t>> i64_list(const OrderedJson& v) {
  if (!v.is_array()) return err(std::string("expected a sequence, found ") + v.type_name());
  std::vector<std::int64_t> out;
  for (const auto& e : v) {
    auto n = json_i64(e);
    // One element that is not an integer fails the whole list.
    if (!n) return std::move(n).take_error();
    out.push_back(*n);
  }
  return out;
}

// A short, quoted, escaped form of outside text for a log line.
std::string log_quote(std::string_view text) {
  constexpr std::size_t kMax = 80;
  std::string cut(text.substr(0, kMax));
  std::string q = dump_compact(OrderedJson(cut));
  // The ellipsis is added only when the text was cut.
  if (text.size() > kMax) q += "…";
  return q;
}

void log_skipped(std::string_view file, std::string_view id, std::string_view why) {
  append_ocr_log(fmt::format("Старий індекс {}: запис {} пропущено: {}", file, log_quote(id), why));
}

struct OldLine {
  Record record;
  std::string file;
};

std::optional<OldLine> parse_old_line(std::string_view line, const fs::path& library) {
  auto parsed = parse_json_strict(line);
  // Every failure here yields nothing and logs nothing; the caller skips the line.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Reader rd{*parsed};
  OldLine out;
  Record& r = out.record;
  std::string digest;
  // All six reads run before the loop checks them, and the first failure drops the line.
  for (auto st : {rd.need("file", json_string, out.file), rd.need("app", json_string, r.app),
                  rd.need("sha256", json_string, digest), rd.need("width", json_u32, r.width),
                  rd.need("height", json_u32, r.height), rd.need("ts", json_i64, r.ts)}) {
    if (!st) return std::nullopt;
  }
  // The id is the digest's first 16 bytes; a digest too short for that, or one
  // whose 17th byte continues a character, gives no id.
  if (digest.size() < 16) return std::nullopt;
  // A byte matching 10xxxxxx continues a UTF-8 character, so cutting at 16 would split it; a
  // 15-byte ASCII start followed by a 2-byte character is refused.
  if (digest.size() > 16 && (static_cast<unsigned char>(digest[16]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  // Whether these 16 bytes form a valid id is checked later, by `legacy_id_fault`.
  r.id = digest.substr(0, 16);
  r.sha256 = digest;
  // `file` is joined unchecked here; `legacy_file_fault` vets it before import.
  r.path = (library / out.file).string();
  r.source = "clipboard";
  r.added = r.ts;
  return out;
}

}  // namespace

Result<Record> read_legacy_record(const OrderedJson& v) {
  if (!v.is_object()) return err(fmt::format("invalid type: {}, expected struct Record", v.type_name()));
  Reader rd{v};
  Record r;
  // All reads run first; the first error in list order is returned.
  for (auto st : {
           rd.need("id", json_string, r.id), rd.need("path", json_string, r.path),
           rd.need("app", json_string, r.app), rd.need("source", json_string, r.source),
           rd.need("sha256", json_string, r.sha256), rd.need("width", json_u32, r.width),
           rd.need("height", json_u32, r.height), rd.need("ts", json_i64, r.ts),
           rd.need("added", json_i64, r.added), rd.may("bytes", json_u64, r.bytes),
           rd.may("ocr", json_i64, r.ocr), rd.may("pinned", json_bool, r.pinned),
           rd.may("has_text", json_bool, r.has_text), rd.may("receipt", json_bool, r.receipt),
           rd.may("error", json_bool, r.error), rd.may("title_user", json_bool, r.title_user),
           rd.may("trashed", json_opt_i64, r.trashed), rd.may("title", opt_string, r.title),
           rd.may("text_file", opt_string, r.text_file),
           rd.may("ocr_error", opt_string, r.ocr_error), rd.may("keep", json_opt_u32, r.keep),
           rd.may("receipt_user", opt_bool, r.receipt_user),
           rd.may("folders", i64_list, r.folders), rd.may("tags", json_string_list, r.tags)}) {
    if (!st) return std::move(st).take_error();
  }
  return r;
}

Result<std::vector<Record>> read_legacy_index_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->is_array()) {
    return err(fmt::format("invalid type: {}, expected a sequence", parsed->type_name()));
  }
  std::vector<Record> out;
  out.reserve(parsed->size());
  for (const auto& e : *parsed) {
    auto r = read_legacy_record(e);
    // One bad element fails the whole file.
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(r).value());
  }
  return out;
}

std::optional<Record> read_legacy_line(std::string_view line, const fs::path& library) {
  auto old = parse_old_line(line, library);
  if (!old) return std::nullopt;
  return std::move(old->record);
}

std::optional<std::string> legacy_id_fault(std::string_view id) {
  if (!is_shot_id(id)) return "ідентифікатор не з 16 шістнадцяткових знаків";
  return std::nullopt;
}

std::optional<std::string> legacy_index_path_fault(std::string_view path) {
  // The checks run in order, and the first fault found is the reason logged.
  if (path.empty()) return "порожній шлях";
  if (path.find('\0') != std::string_view::npos) return "шлях із символом NUL";
  if (path.front() != '/') return "шлях не абсолютний";
  if (path.back() == '/') return "шлях веде до теки";
  // Catches ".", "..", and doubled slashes; for example, "/a//b" normalizes to "/a/b" and is
  // refused.
  if (fs::path(std::string(path)).lexically_normal().native() != path) {
    return "шлях не нормалізований";
  }
  return std::nullopt;
}

std::optional<std::string> legacy_file_fault(std::string_view file) {
  if (file.empty()) return "порожня назва файлу";
  if (file.find('\0') != std::string_view::npos) return "назва файлу із символом NUL";
  // Only relative names are accepted; each '/'-separated part is checked in turn below.
  if (file.front() == '/') return "файл поза текою бібліотеки (абсолютний шлях)";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = file.find('/', start);
    std::string_view part = file.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == "..") return "файл поза текою бібліотеки (компонент \"..\")";
    // An empty part catches "a//b" and a trailing "a/".
    if (part.empty() || part == ".") return "шлях файлу не нормалізований";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

Status import_legacy_index(LibraryState& state) {
  const fs::path index = meta_path(state.library, "index.json");
  std::vector<Record> records;

  auto bytes = read_file(index, kMaxLegacyFileBytes, Links::Refuse);
  // A readable UTF-8 index.json that fails to parse imports nothing and does not fall back to
  // shots.jsonl.
  if (bytes && is_valid_utf8(*bytes)) {
    // A file that does not read as a whole imports nothing and stays as it is.
    auto parsed = read_legacy_index_text(*bytes);
    if (parsed) {
      for (auto& r : *parsed) {
        auto fault = legacy_id_fault(r.id);
        if (!fault) fault = legacy_index_path_fault(r.path);
        if (fault) {
          log_skipped("index.json", r.id, *fault);
          continue;
        }
        if (r.text_file) {
          if (auto bad = legacy_index_path_fault(*r.text_file)) {
            log_skipped("index.json", r.id, "text_file: " + *bad);
            // A bad `text_file` is dropped, but the record is kept.
            r.text_file.reset();
          }
        }
        records.push_back(std::move(r));
      }
    }
  } else {
    auto lines = read_file(meta_path(state.library, "shots.jsonl"), kMaxLegacyFileBytes, Links::Refuse);
    std::string_view rest = lines ? std::string_view(*lines) : std::string_view();
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Strips the CR of a CRLF line ending.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // An invalid UTF-8 line stops the reading, while a line that does not parse is only skipped.
      if (!is_valid_utf8(line)) break;
      auto old = parse_old_line(line, state.library);
      if (!old) continue;
      auto fault = legacy_id_fault(old->record.id);
      if (!fault) fault = legacy_file_fault(old->file);
      if (fault) {
        log_skipped("shots.jsonl", old->record.id, *fault);
        continue;
      }
      std::error_code ec;
      auto size = fs::file_size(old->record.path, ec);
      // The size comes from the file on disk, or 0 when it cannot be read.
      old->record.bytes = ec ? 0 : static_cast<std::uint64_t>(size);
      records.push_back(std::move(old->record));
    }
  }

  // With nothing to import, nothing is written, renamed or reloaded.
  if (records.empty()) return {};

  // Rows only: folder ids and tags of the old files name nothing in this database.
  auto written = with_transaction(state.db, [&]() -> Status {
    for (const auto& r : records) {
      // The first failing row ends the transaction with its error.
      if (auto st = save_shot_row(state.db, r); !st) return st;
    }
    return {};
  });
  if (!written) return written;

  std::error_code ec;
  // A failed rename is ignored, so the import still succeeds.
  fs::rename(index, meta_path(state.library, "index.json.bak"), ec);
  // Reloads so that memory reflects the rows just written.
  return load_library(state);
}

}  // namespace mir
