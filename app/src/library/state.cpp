#include "library/state.h"

#include <cstring>

#include "library/paths.h"

namespace mir {

Result<std::string> shot_path(const SharedLibrary& lib, std::string_view id) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  const Record* r = find_shot((*guard)->shots, id);
  if (!r) return not_found_error();
  return r->path;
}

std::vector<Folder> read_folder_rows(Stmt& q) {
  std::vector<Folder> out;
  for (;;) {
    auto row = q.step();
    if (!row || !*row) break;
    auto id = q.int64(0);
    auto name = q.text(1);
    auto color = q.text(2);
    if (!id || !name || !color) continue;
    out.push_back(Folder{*id, std::move(name).value(), std::move(color).value()});
  }
  return out;
}

FingerprintMap read_fingerprint_rows(Stmt& q, std::size_t expected) {
  FingerprintMap out;
  out.reserve(expected);
  // Each row is added one row later, its slot fetched meanwhile.
  std::string waiting_id;
  Fingerprint waiting{};
  bool is_waiting = false;
  for (;;) {
    auto row = q.step();
    if (!row || !*row) break;
    auto id = q.text_if(0);
    auto blob = q.blob_if(1);
    if (!id || !blob || blob->size() != 32) continue;
    out.prefetch(*id);
    if (is_waiting) out[waiting_id] = waiting;
    waiting_id.assign(*id);
    std::memcpy(waiting.data(), blob->data(), 32);
    is_waiting = true;
  }
  if (is_waiting) out[waiting_id] = waiting;
  return out;
}

namespace {

// Rows in the table's order, through `read`; unreadable rows are skipped and a
// failure while stepping ends the rows.
template <class Read>
Status read_rows(Db& db, const std::string& sql, Read read) {
  auto q = Stmt::prepare(db, sql);
  if (!q) return std::move(q).take_error();
  for (;;) {
    auto row = q->step();
    if (!row || !*row) break;
    read(*q);
  }
  return {};
}

// How many rows a table holds, to size the lists at once; 0 when unknown.
std::size_t row_count(Db& db, const char* table) {
  auto q = Stmt::prepare(db, std::string("SELECT count(*) FROM ") + table);
  if (!q) return 0;
  auto row = q->step();
  if (!row || !*row) return 0;
  auto n = q->int64(0);
  return n && *n > 0 ? static_cast<std::size_t>(*n) : 0;
}

}  // namespace

Status load_library(LibraryState& state) {
  Db& db = state.db;
  ShotList shots;
  {
    ShotList::Loader loader(shots, row_count(db, "shots"));
    if (auto st = read_rows(db, std::string("SELECT ") + kShotColumns + " FROM shots",
                            [&](const Stmt& q) {
                              loader.append([&](Record& r) { return read_shot_row(q, r).ok(); });
                            });
        !st)
      return st;
  }
  // The links go straight to their shots, found through the new list's index;
  // those of a shot that is not in the list are dropped.
  if (auto st = read_rows(db, "SELECT shot_id, folder_id FROM shot_folders ORDER BY rowid",
                          [&](const Stmt& q) {
                            auto shot = q.text_if(0);
                            auto folder = q.int64_if(1);
                            if (!shot || !folder) return;
                            if (Record* r = shots.find(*shot)) r->folders.push_back(*folder);
                          });
      !st)
    return st;
  if (auto st = read_rows(db, "SELECT shot_id, tag FROM shot_tags ORDER BY rowid",
                          [&](const Stmt& q) {
                            auto shot = q.text_if(0);
                            auto tag = q.text_if(1);
                            if (!shot || !tag) return;
                            if (Record* r = shots.find(*shot)) r->tags.emplace_back(*tag);
                          });
      !st)
    return st;
  std::vector<Folder> folders;
  {
    auto q = Stmt::prepare(db, "SELECT id, name, color FROM folders ORDER BY created, id");
    if (!q) return std::move(q).take_error();
    folders = read_folder_rows(*q);
  }
  FingerprintMap fingerprints;
  {
    auto q = Stmt::prepare(db, "SELECT id, h FROM phash");
    if (!q) return std::move(q).take_error();
    // Sized for one per shot, the most a library holds once every shot has one.
    fingerprints = read_fingerprint_rows(*q, shots.size());
  }
  state.shots = std::move(shots);
  state.folders = std::move(folders);
  state.fingerprints = std::move(fingerprints);
  return {};
}

}  // namespace mir

namespace mir {

Result<Settings> get_settings(const SharedLibrary& lib) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return (*guard)->settings;
}

}  // namespace mir
