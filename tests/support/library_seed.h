// Seeding a fixture library with shots and folders (row, links and memory alike)
// and reading the library back through a second connection, to check that the
// database and memory agree after a command.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "library/state.h"
#include "support/library_fixture.h"

namespace mir::test {

// Shot ids of the seeded libraries.
inline const std::string A = "aaaaaaaaaaaaaaaa", B = "bbbbbbbbbbbbbbbb", C = "cccccccccccccccc",
                         D = "dddddddddddddddd";

// Shot ids as the database holds them, sorted.
std::vector<std::string> db_ids(Db& db);

// The recognition log's text; empty when there is none.
std::string ocr_log_text();

// A sample record whose image file exists under the library folder.
Record shot_with_file(const LibraryFixture& f, const std::string& id);

// Writes the record's row and links and appends it to the state's shot list.
void seed_shot(LibraryFixture& f, const Record& r);

// Inserts a folder row and appends it to the state's folder list.
void seed_folder(LibraryFixture& f, std::int64_t id, const std::string& name,
                 const std::string& color = "#3c78d8", std::int64_t created = 0);

// Runs `fn` on the shared state under its lock (fails the test on a poisoned lock).
template <class F>
auto with_state(const SharedLibrary& lib, F&& fn) {
  auto guard = lock_library(lib);
  if (!guard) throw std::runtime_error(guard.error());
  return fn(**guard);
}

struct StoredLibrary {
  std::vector<Record> shots;  // sorted by id
  std::vector<Folder> folders;
};

// What a fresh connection reads from the library's database.
StoredLibrary read_back(const std::filesystem::path& library);

// The shots in memory, sorted by id.
std::vector<Record> sorted_shots(const LibraryState& s);

}  // namespace mir::test
