// The whole library in memory behind one poisonable lock. Commands and threads
// take the lock for one step (its in-memory change and that step's database
// writes) through `lock_library`; a poisoned lock answers its text for good.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/db.h"
#include "library/record.h"
#include "library/rules.h"
#include "library/settings.h"
#include "util/poison_lock.h"

namespace mir {

struct Folder {
  std::int64_t id = 0;
  std::string name;
  std::string color;
  bool operator==(const Folder&) const = default;
};

using Fingerprint = std::array<std::uint8_t, 32>;

class ShotListCache;

// The shots in load order (new ones appended) with a hash index by id beside
// them. Ids never change once a record is in the list.
class ShotList {
 public:
  ShotList() = default;
  explicit ShotList(std::vector<Record> records) { assign(std::move(records)); }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  auto begin() { return records_.begin(); }
  auto end() { return records_.end(); }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }
  Record& operator[](std::size_t i) { return records_[i]; }
  const Record& operator[](std::size_t i) const { return records_[i]; }
  const std::vector<Record>& records() const { return records_; }

  Record* find(std::string_view id);
  const Record* find(std::string_view id) const;
  // Appends; a record whose id is already present is refused (false).
  bool push_back(Record r);
  // Drops the records whose id is in `ids`, keeping the order of the rest.
  void erase_ids(const std::unordered_set<std::string>& ids);
  void assign(std::vector<Record> records);

 private:
  void reindex();
  std::vector<Record> records_;
  std::unordered_map<std::string, std::size_t> index_;
};

struct LibraryState {
  std::filesystem::path library;  // fixed for the life of the process
  Settings settings;
  // The settings are defaults standing in for a settings.json that exists but
  // could not be read. Until the file is saved again, nothing expires or is
  // deleted on its own: the user's own keep time is unknown.
  bool settings_unreadable = false;
  ShotList shots;
  std::vector<Folder> folders;
  std::vector<Rule> rules;
  Db db;
  std::unordered_set<std::string> digests;  // sha256 of every shot
  std::unordered_set<std::string> paths;    // path of every shot, compared exactly
  std::unordered_map<std::string, Fingerprint> fingerprints;
  std::unordered_set<std::string> failed_fingerprints;  // never retried in this run
  // The shot list's texts between listings (library/shot_list_cache.h), made
  // ahead at start or by the first listing.
  std::shared_ptr<ShotListCache> shot_list_cache;
};

using LibraryLock = PoisonLock<LibraryState>;
using SharedLibrary = std::shared_ptr<LibraryLock>;
using LibraryGuard = LibraryLock::Guard;

inline Result<LibraryGuard> lock_library(const SharedLibrary& lib) { return lib->lock(); }

inline Record* find_shot(ShotList& shots, std::string_view id) { return shots.find(id); }
inline const Record* find_shot(const ShotList& shots, std::string_view id) { return shots.find(id); }

// The shot's path, "ERR:not_found", or the poisoned-lock text.
Result<std::string> shot_path(const SharedLibrary& lib, std::string_view id);

std::vector<Folder> read_folder_rows(Stmt& query);
std::unordered_map<std::string, Fingerprint> read_fingerprint_rows(Stmt& query);

// Re-reads shots, their links, folders and fingerprints; rebuilds the digest and
// path sets. Everything is read first and swapped in together: on failure the
// state is as it was. Settings, rules and the failed-fingerprint set stay.
Status load_library(LibraryState& state);

}  // namespace mir

namespace mir {

// Command `get_settings`: a copy of the settings.
Result<Settings> get_settings(const SharedLibrary& lib);

}  // namespace mir
