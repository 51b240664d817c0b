// An empty library in a folder of a benchmark's own, shared as the program
// shares it; the data home (and with it the diagnostics log) goes there too.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "library/db.h"
#include "library/paths.h"
#include "library/settings.h"
#include "library/state.h"

namespace mir::bench {

inline SharedLibrary fresh_shared_library(const std::filesystem::path& root) {
  auto must = [](const Status& st) {
    if (st) return;
    std::fprintf(stderr, "fresh library: %s\n", st.error().c_str());
    std::abort();
  };
  LibraryState s;
  s.library = root / "lib";
  std::filesystem::create_directories(meta_path(s.library, "thumbs"));
  std::filesystem::create_directories(root / "home");
  ::setenv("MIRELANTA_HOME", (root / "home").c_str(), 1);
  s.settings = default_settings();
  auto db = open_database(meta_path(s.library, "library.db"));
  if (!db) must(err(db.error()));
  s.db = std::move(db).value();
  must(run_schema(s.db));
  must(migrate_schema(s.db));
  return std::make_shared<LibraryLock>(std::move(s));
}

}  // namespace mir::bench
