// A library on disk in a temporary folder: metadata folder, database with schema
// and migrations, empty state. The data home points into the same folder.
#pragma once

#include <cstdint>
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

// The tests' clock reading ("now") and an hour, in milliseconds.
inline constexpr std::int64_t kNow = 1'800'000'000'000;
inline constexpr std::int64_t kHour = 3'600'000;

}  // namespace mir::test
