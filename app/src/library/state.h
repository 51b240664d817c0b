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
#include "library/fingerprint_map.h"
#include "library/record.h"
#include "library/rules.h"
#include "library/settings.h"
#include "library/shot_list.h"
#include "util/poison_lock.h"
#include "util/text_hash.h"

namespace mir {

struct Folder {
  std::int64_t id = 0;
  std::string name;
  std::string color;
  bool operator==(const Folder&) const = default;
};

class ShotListCache;

struct LibraryState {
  std::filesystem::path library;  // fixed for the life of the process
  Settings settings;
  // The settings are defaults standing in for a settings.json that exists but
  // could not be read. Until the file is saved again, nothing expires or is
  // deleted on its own: the user's own keep time is unknown.
  bool settings_unreadable = false;
  // Also the digest set (the sha256 of every shot) and the path set (every
  // shot's path, compared exactly): `shots.has_digest`, `shots.has_path`.
  ShotList shots;
  std::vector<Folder> folders;
  std::vector<Rule> rules;
  Db db;
  FingerprintMap fingerprints;
  TextSet failed_fingerprints;  // never retried in this run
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
// `expected`: how many rows to make room for at once.
FingerprintMap read_fingerprint_rows(Stmt& query, std::size_t expected = 0);

// Re-reads shots, their links, folders and fingerprints (and with the shots
// their indexes by id, digest and path). Everything is read first and swapped
// in together: on failure the state is as it was. Settings, rules and the
// failed-fingerprint set stay.
Status load_library(LibraryState& state);

}  // namespace mir

namespace mir {

// Command `get_settings`: a copy of the settings.
Result<Settings> get_settings(const SharedLibrary& lib);

}  // namespace mir
