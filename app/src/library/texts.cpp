/*
 * Stores a shot's recognition result and exports recognised text. On the main path, set_shot_text
 * fills a clone of the shot record and may write a .txt file and run rules on it. It then saves
 * the text rows and the shot row in one transaction, and the clone replaces the record only after
 * that commit. write_text_file writes through an exclusively created temporary file and a rename,
 * either over the shot's own file or onto the first free candidate name. search_text turns a free
 * query into an index match of prefix terms; the open commands copy what they need under the lock
 * and launch after releasing it.
 */
#include "library/texts.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <filesystem>
#include <unordered_set>

#include "common/files.h"
#include "common/time.h"
#include "library/auto_rules.h"
#include "library/paths.h"
#include "library/text_index.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

std::string crlf(std::string_view text) {
  std::string out;
  // Room for one extra "\r" per 16 bytes plus a little; more line breaks only cost a reallocation.
  out.reserve(text.size() + text.size() / 16 + 8);
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

std::string text_file_content(const Record& shot, std::string_view text) {
  std::string date = format_local_ms(shot.ts, "%d.%m.%Y %H:%M");
  // The text, a blank line, then two lines giving the shot's path, its app and a local "dd.mm.yyyy
  // hh:mm" date, all with CRLF line ends.
  return crlf(fmt::format("{}\n\n— Скрін: {}\n— Джерело: {} · {}\n", text, shot.path, shot.app, date));
}

// A fresh temporary file beside `target`, created exclusively so that no file of
// the user's is ever truncated; "<stem>.tmp", else "<stem>-2.tmp" and so on.
Result<fs::path> create_temp_beside(const fs::path& target, int& fd_out) {
  for (int n = 1; n < 1000; ++n) {
    fs::path tmp = target;
    // For "notes.txt": n 1 tries "notes.tmp", n 2 "notes-2.tmp", and so on up to n 999.
    if (n == 1) tmp.replace_extension("tmp");
    else tmp.replace_filename(fmt::format("{}-{}.tmp", target.stem().string(), n));
    // The texts are as private as the database that holds them.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    // O_EXCL makes open fail with EEXIST on an existing name, which only moves on to the next
    // name; any other error ends the search.
    if (fd >= 0) {
      fd_out = fd;
      return tmp;
    }
    if (errno != EEXIST) return err(os_error_text(errno));
  }
  return err("no free temporary name");
}

Status write_fd(int fd, std::string_view bytes) {
  if (int e = write_all_fd(fd, bytes)) return err(os_error_text(e));
  // The data reaches the disk before the caller renames the file into place.
  if (::fsync(fd) != 0) return err(os_error_text(errno));
  return {};
}

bool same_folder(const fs::path& file, const fs::path& folder) {
  // Compared lexically only: "a/./b" and "a/b" match, but nothing is resolved on disk.
  return file.parent_path().lexically_normal() == folder.lexically_normal();
}

}  // namespace

Result<std::string> write_text_file(const std::string& export_dir, const Record& shot,
                                    std::string_view text) {
  fs::path dir(export_dir);
  std::error_code ec;
  if (auto st = make_private_dirs(dir); !st) return std::move(st).take_error();

  // A shot's existing file is rewritten only while it lies in the current export folder; otherwise
  // a new file is made there.
  const bool own = shot.text_file && same_folder(*shot.text_file, dir);
  std::string stem = fs::path(shot.path).stem().string();
  // The stem comes from the shot's path, so "/x/photo.png" gives "photo"; an empty stem falls back
  // to the id.
  if (stem.empty()) stem = shot.id;
  std::string id6 = shot.id.substr(0, 6);
  // Candidate names for a new file; a name that exists is never written over.
  auto candidate = [&](int n) -> fs::path {
    if (n == 0) return dir / (stem + ".txt");
    // For id "abc123ef" the names run "photo.txt", "photo (abc123).txt", "photo (abc123) (2).txt",
    // "photo (abc123) (3).txt" and on.
    if (n == 1) return dir / fmt::format("{} ({}).txt", stem, id6);
    return dir / fmt::format("{} ({}) ({}).txt", stem, id6, n);
  };

  int fd = -1;
  // The temporary file is made in the target folder, so the rename below moves it within one
  // folder.
  auto tmp = create_temp_beside(own ? fs::path(*shot.text_file) : candidate(0), fd);
  if (!tmp) return std::move(tmp).take_error();
  Status written = write_fd(fd, text_file_content(shot, text));
  ::close(fd);
  // Each failure from here on removes the temporary file before answering the error.
  auto give_up = [&](Error e) -> Result<std::string> {
    fs::remove(*tmp, ec);
    return e;
  };
  if (!written) return give_up(std::move(written).take_error());

  if (own) {
    if (std::rename(tmp->c_str(), shot.text_file->c_str()) != 0) return give_up(err(os_error_text(errno)));
    return *shot.text_file;
  }
  for (int n = 0; n < 10000; ++n) {
    fs::path target = candidate(n);
    // rename_no_replace answers EEXIST for a taken name, which moves on to the next candidate; any
    // other error stops the loop.
    const int e = rename_no_replace(*tmp, target);
    if (e == 0) return target.string();
    if (e != EEXIST) return give_up(err(os_error_text(e)));
  }
  return give_up(err("no free file name"));
}

std::optional<std::string> shot_text(Db& db, std::string_view id) {
  auto q = Stmt::prepare(db, "SELECT text FROM texts WHERE id=?1");
  // Every failure answers nullopt, the same as a shot without a text row.
  if (!q) return std::nullopt;
  q->bind(1, id);
  auto row = q->step();
  if (!row || !*row) return std::nullopt;
  auto t = q->text(0);
  if (!t) return std::nullopt;
  return std::move(t).value();
}

Result<ShotView> set_shot_text(LibraryState& state, std::string_view id, const Recognition& result) {
  Record* found = find_shot(state.shots, id);
  if (!found) return not_found_error();
  Record copy = clone_record(*found);
  const TextAnalysis* analysis = std::get_if<TextAnalysis>(&result);
  bool links_changed = false;
  // The Recognition holds either a TextAnalysis or a string error text; the error case sets ocr to
  // 2 with that text, the other sets 1 and clears it.
  if (!analysis) {
    copy.ocr = 2;
    copy.ocr_error = std::get<std::string>(result);
  } else {
    copy.ocr = 1;
    copy.ocr_error.reset();
    // A title the user set, or one a browser shot already has, is kept over the recognised title.
    bool keep_title = copy.title_user || (copy.source == "browser" && copy.title);
    if (!keep_title) copy.title = analysis->title;
    copy.has_text = analysis->has_text;
    copy.receipt = analysis->receipt;
    copy.error = analysis->error_screen;
    if (state.settings.export_txt && analysis->has_text) {
      // A failed write keeps the shot's previous text_file and does not fail the recognition.
      if (auto path = write_text_file(state.settings.export_dir, copy, analysis->text))
        copy.text_file = std::move(path).value();
    }
    // Rules run only for shots outside the trash; when one acts, the shot's links are saved in the
    // transaction too.
    if (!copy.trashed) {
      if (auto action = apply_rules_to_shot(state, copy, analysis->text, true)) {
        append_ocr_log(fmt::format("Правила: скрін {} (текст) → {}", copy.id, *action));
        links_changed = true;
      }
    }
  }
  // Text rows, links and shot row commit together; on failure the function returns before the
  // clone replaces the record, so memory keeps matching the database.
  auto st = with_transaction(state.db, [&]() -> Status {
    if (analysis) {
      if (auto s = put_text_rows(state.db, id, analysis->text); !s) return s;
      if (links_changed) {
        if (auto s = save_shot_links(state.db, copy); !s) return s;
      }
    }
    return save_shot_row(state.db, copy);
  });
  if (!st) return std::move(st).take_error();
  *found = std::move(copy);
  return shot_view(state, *found);
}

// Answers ids in shot-list order, dropping unknown, trashed and repeated ids.
std::vector<std::string> untrashed_ids(const ShotList& shots, const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<std::string> out;
  for (const Record& r : shots) {
    if (!r.trashed && wanted.contains(r.id)) out.push_back(r.id.str());
  }
  return out;
}

// Splits the query into runs of letters and digits, each quoted with a prefix star and joined by
// AND, so "foo-bar 12" gives "foo"* AND "bar"* AND "12"*; anything else, quotes included, only
// separates terms, and a query without letters or digits gives "".
std::string search_match_text(std::string_view query) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(query.data());
  int32_t len = static_cast<int32_t>(query.size());
  int32_t i = 0;
  std::string term;
  auto flush = [&] {
    if (term.empty()) return;
    if (!out.empty()) out += " AND ";
    out += '"';
    out += term;
    out += "\"*";
    term.clear();
  };
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT leaves c negative for an invalid byte sequence, which then counts as a separator.
    U8_NEXT(s, i, len, c);
    if (c >= 0 && is_alnum_cp(static_cast<char32_t>(c))) {
      term.append(query.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      flush();
    }
  }
  flush();
  return out;
}

Result<std::optional<std::string>> get_text(const SharedLibrary& lib, std::string_view id) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return shot_text((*guard)->db, id);
}

Result<std::vector<std::string>> search_text(const SharedLibrary& lib, std::string_view query) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  std::vector<std::string> ids;
  std::string match = search_match_text(query);
  // An empty match answers no ids without querying the index.
  if (match.empty()) return ids;
  auto aligned = text_index_aligned((*guard)->db);
  // Failures before stepping answer an empty list, not an error, and a step error below drops the
  // ids already read.
  if (!aligned) return ids;
  auto q = Stmt::prepare((*guard)->db, text_search_sql(*aligned));
  if (!q) return ids;
  q->bind(1, std::string_view(match));
  for (;;) {
    auto row = q->step();
    if (!row) return std::vector<std::string>{};
    if (!*row) break;
    if (auto id = q->text(0)) ids.push_back(std::move(id).value());
  }
  return ids;
}

Status open_text_folder(const SharedLibrary& lib, Launcher& launcher) {
  std::string dir;
  {
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    // The folder is copied under the lock, which is released before the folder is made and the
    // launch runs.
    dir = (*guard)->settings.export_dir;
  }
  if (auto st = make_private_dirs(dir); !st) return st;
  std::error_code ec;
  return open_with_desktop(launcher, fs::absolute(dir, ec));
}

Status open_text_file(const SharedLibrary& lib, Launcher& launcher, std::string_view id) {
  std::optional<std::string> file;
  {
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    if (const Record* r = find_shot((*guard)->shots, id)) file = r->text_file;
  }
  // kNoTxt answers both an unknown shot and a shot without a text file.
  if (!file) return err(std::string(kNoTxt));
  return open_with_desktop(launcher, *file);
}

OrderedJson text_export_json(const TextExport& e) {
  OrderedJson j = OrderedJson::object();
  j["written"] = e.written;
  if (e.failed > 0) {
    j["failed"] = e.failed;
    j["error"] = e.error;
  }
  return j;
}

Result<TextExport> export_all_texts(const SharedLibrary& lib) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& state = **guard;
  std::vector<std::string> ids;
  // Ids are copied first, and each shot is looked up again by id below before its record is
  // replaced.
  for (const Record& r : state.shots) {
    if (r.has_text && !r.trashed) ids.push_back(r.id.str());
  }
  TextExport out;
  for (const auto& id : ids) {
    auto text = shot_text(state.db, id);
    if (!text) continue;
    Record* found = find_shot(state.shots, id);
    if (!found) continue;
    Record copy = clone_record(*found);
    auto path = write_text_file(state.settings.export_dir, copy, *text);
    if (!path) {
      // Told, not skipped in silence: a full disk is no export with nothing to do.
      if (out.failed++ == 0) {
        out.error = path.error();
        append_ocr_log(fmt::format("Експорт текстів: файл скріна {} не записано: {}", id, out.error));
      }
      continue;
    }
    copy.text_file = std::move(path).value();
    // Each shot row is saved on its own; a save error ends the export, and the files and rows
    // written before it stay.
    if (auto st = save_shot_row(state.db, copy); !st) return std::move(st).take_error();
    *found = std::move(copy);
    ++out.written;
  }
  return out;
}

}  // namespace mir
