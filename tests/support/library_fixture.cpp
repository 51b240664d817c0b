/*
 * Builds a throwaway library for one test in a fresh temporary folder. MIRELANTA_HOME points at
 * its "home", the metadata and thumbnail folders go under "lib", and the database gets the schema
 * and then the migrations. Any failure throws from the constructor.
 */
#include "support/library_fixture.h"

#include <gtest/gtest.h>

namespace mir::test {
namespace fs = std::filesystem;

// dir_ is declared before home_, so its path already exists when home_ is built from it.
LibraryFixture::LibraryFixture() : home_("MIRELANTA_HOME", (dir_.path() / "home").string()) {
  state_.library = dir_.path() / "lib";
  fs::create_directories(state_.library / ".mirelanta" / "thumbs");
  auto db = open_database(state_.library / ".mirelanta" / "library.db");
  if (!db) throw std::runtime_error(db.error());
  state_.db = std::move(db).value();
  if (auto st = run_schema(state_.db); !st) throw std::runtime_error(st.error());
  if (auto st = migrate_schema(state_.db); !st) throw std::runtime_error(st.error());
  state_.settings = default_settings();
}

SharedLibrary LibraryFixture::share() { return std::make_shared<LibraryLock>(std::move(state_)); }

void LibraryFixture::sql(const std::string& text) {
  auto st = state_.db.exec(text);
  // A fatal assertion here returns only from sql, so the calling test keeps running.
  ASSERT_TRUE(st.ok()) << st.error() << "\n" << text;
}

Record sample_record(const std::string& id) {
  Record r;
  r.id = id;
  r.path = "/pictures/" + id + ".png";
  r.app = "Firefox";
  r.source = "clipboard";
  r.sha256 = id + std::string(48, '0');
  r.width = 1920;
  r.height = 1080;
  r.bytes = 123456;
  r.ts = 1'700'000'000'000;
  r.added = 1'700'000'000'000;
  return r;
}

}  // namespace mir::test
