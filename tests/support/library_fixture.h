// A library on disk in a temporary folder: metadata folder, database with schema
// and migrations, empty state. The data home points into the same folder.
#pragma once

#include <memory>

#include "library/state.h"
#include "support/temp_dir.h"

namespace mir::test {

class LibraryFixture {
 public:
  LibraryFixture();
  LibraryState& state() { return state_; }
  Db& db() { return state_.db; }
  const std::filesystem::path& library() const { return state_.library; }
  const TempDir& dir() const { return dir_; }
  // Moves the state behind the lock (the fixture's own state is then empty).
  SharedLibrary share();
  // Executes SQL or fails the test.
  void sql(const std::string& text);

 private:
  TempDir dir_;
  ScopedEnv home_;
  LibraryState state_;
};

Record sample_record(const std::string& id);

}  // namespace mir::test
