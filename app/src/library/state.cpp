#include "library/state.h"

#include <cstring>

#include "library/paths.h"

namespace mir {

Record* ShotList::find(std::string_view id) {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &records_[it->second];
}

const Record* ShotList::find(std::string_view id) const {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &records_[it->second];
}

bool ShotList::push_back(Record r) {
  if (index_.contains(r.id)) return false;
  index_.emplace(r.id, records_.size());
  records_.push_back(std::move(r));
  return true;
}

void ShotList::erase_ids(const std::unordered_set<std::string>& ids) {
  if (ids.empty()) return;
  std::erase_if(records_, [&](const Record& r) { return ids.contains(r.id); });
  reindex();
}

void ShotList::assign(std::vector<Record> records) {
  records_ = std::move(records);
  reindex();
}

void ShotList::reindex() {
  index_.clear();
  index_.reserve(records_.size());
  // A database row is unique by id, but keep the first of equal ids like a
  // front-to-back search would.
  for (std::size_t i = 0; i < records_.size(); ++i) index_.try_emplace(records_[i].id, i);
}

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

std::unordered_map<std::string, Fingerprint> read_fingerprint_rows(Stmt& q) {
  std::unordered_map<std::string, Fingerprint> out;
  for (;;) {
    auto row = q.step();
    if (!row || !*row) break;
    auto id = q.text(0);
    auto blob = q.blob(1);
    if (!id || !blob || blob->size() != 32) continue;
    Fingerprint fp;
    std::memcpy(fp.data(), blob->data(), 32);
    out[std::move(id).value()] = fp;
  }
  return out;
}

namespace {

template <class T>
Status read_links(Db& db, const char* sql, std::unordered_map<std::string, std::vector<T>>& out) {
  auto q = Stmt::prepare(db, sql);
  if (!q) return std::move(q).take_error();
  for (;;) {
    auto row = q->step();
    if (!row || !*row) break;  // a failure while stepping ends the rows
    auto shot = q->text(0);
    if (!shot) continue;
    if constexpr (std::is_same_v<T, std::string>) {
      auto v = q->text(1);
      if (v) out[std::move(shot).value()].push_back(std::move(v).value());
    } else {
      auto v = q->int64(1);
      if (v) out[std::move(shot).value()].push_back(*v);
    }
  }
  return {};
}

}  // namespace

Status load_library(LibraryState& state) {
  Db& db = state.db;
  std::vector<Record> records;
  {
    auto q = Stmt::prepare(db, std::string("SELECT ") + kShotColumns + " FROM shots");
    if (!q) return std::move(q).take_error();
    for (;;) {
      auto row = q->step();
      if (!row || !*row) break;
      auto r = read_shot_row(*q);
      if (r) records.push_back(std::move(r).value());
    }
  }
  std::unordered_map<std::string, std::vector<std::int64_t>> folder_links;
  std::unordered_map<std::string, std::vector<std::string>> tag_links;
  if (auto st = read_links(db, "SELECT shot_id, folder_id FROM shot_folders ORDER BY rowid",
                           folder_links);
      !st)
    return st;
  if (auto st = read_links(db, "SELECT shot_id, tag FROM shot_tags ORDER BY rowid", tag_links); !st)
    return st;
  for (auto& r : records) {
    if (auto it = folder_links.find(r.id); it != folder_links.end()) r.folders = std::move(it->second);
    if (auto it = tag_links.find(r.id); it != tag_links.end()) r.tags = std::move(it->second);
  }
  std::vector<Folder> folders;
  {
    auto q = Stmt::prepare(db, "SELECT id, name, color FROM folders ORDER BY created, id");
    if (!q) return std::move(q).take_error();
    folders = read_folder_rows(*q);
  }
  std::unordered_map<std::string, Fingerprint> fingerprints;
  {
    auto q = Stmt::prepare(db, "SELECT id, h FROM phash");
    if (!q) return std::move(q).take_error();
    fingerprints = read_fingerprint_rows(*q);
  }
  std::unordered_set<std::string> digests, paths;
  digests.reserve(records.size());
  paths.reserve(records.size());
  for (const auto& r : records) {
    digests.insert(r.sha256);
    paths.insert(r.path);
  }
  state.shots.assign(std::move(records));
  state.folders = std::move(folders);
  state.fingerprints = std::move(fingerprints);
  state.digests = std::move(digests);
  state.paths = std::move(paths);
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
