/*
 * Puts shots and folders into a fixture's database and memory together, and reads the stored
 * library back. seed_shot and seed_folder write the rows before touching memory, so a failed write
 * leaves memory unchanged. read_back uses a separate read-only connection and orders shots with
 * sorted_shots. Tests can then compare it with sorted_shots of the live state whatever the
 * insertion order.
 */
#include "support/library_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "library/paths.h"

namespace mir::test {

std::vector<std::string> db_ids(Db& db) {
  auto q = Stmt::prepare(db, "SELECT id FROM shots ORDER BY id");
  // A failed prepare is only recorded, and the `q &&` guard below then yields an empty list.
  EXPECT_TRUE(q.ok());
  std::vector<std::string> out;
  while (q && *q->step()) out.push_back(*q->text(0));
  return out;
}

std::string ocr_log_text() {
  std::error_code ec;
  // An error while checking is treated the same as no log.
  if (!std::filesystem::exists(ocr_log_path(), ec)) return {};
  return read_text(ocr_log_path());
}

Record shot_with_file(const LibraryFixture& f, const std::string& id) {
  Record r = sample_record(id);
  r.path = (f.library() / (id + ".png")).string();
  // The file holds three bytes, not a decodable image.
  std::ofstream(r.path, std::ios::binary) << "png";
  return r;
}

void seed_shot(LibraryFixture& f, const Record& r) {
  ASSERT_TRUE(save_shot_row(f.db(), r).ok());
  ASSERT_TRUE(save_shot_links(f.db(), r).ok());
  ASSERT_TRUE(f.state().shots.push_back(r));
}

void seed_folder(LibraryFixture& f, std::int64_t id, const std::string& name,
                 const std::string& color, std::int64_t created) {
  auto q = Stmt::prepare(f.db(), "INSERT INTO folders (id, name, color, created) VALUES (?1,?2,?3,?4)");
  ASSERT_TRUE(q.ok());
  q->bind(1, id).bind(2, std::string_view(name)).bind(3, std::string_view(color)).bind(4, created);
  ASSERT_TRUE(q->run().ok());
  f.state().folders.push_back({id, name, color});
}

StoredLibrary read_back(const std::filesystem::path& library) {
  LibraryState s;
  auto db = open_database_readonly(meta_path(library, "library.db"));
  if (!db) throw std::runtime_error(db.error());
  s.db = std::move(db).value();
  if (auto st = load_library(s); !st) throw std::runtime_error(st.error());
  return {sorted_shots(s), s.folders};
}

std::vector<Record> sorted_shots(const LibraryState& s) {
  std::vector<Record> out(s.shots.begin(), s.shots.end());
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
  return out;
}

}  // namespace mir::test
