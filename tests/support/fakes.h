// Recording fakes of the platform interfaces.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/event_sink.h"
#include "platform/launcher.h"

namespace mir::test {

// emit records an empty target and emit_to its label; either way the event is kept even when fail
// makes the call answer an error.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string target;  // "" for every window
    std::string name;
    std::string payload;
  };
  Status emit(std::string_view event, std::string payload) override {
    events.push_back({"", std::string(event), std::move(payload)});
    return fail ? Status(err("emit failed")) : Status();
  }
  Status emit_to(std::string_view label, std::string_view event, std::string payload) override {
    events.push_back({std::string(label), std::string(event), std::move(payload)});
    return fail ? Status(err("emit failed")) : Status();
  }
  std::vector<Event> events;
  bool fail = false;
};

class FakeLauncher : public Launcher {
 public:
  // Every uri and path is recorded, and fail is answered whatever it holds.
  LaunchResult open_uri(std::string_view uri) override {
    opened.emplace_back(uri);
    return fail;
  }
  LaunchResult reveal(std::string_view path) override {
    revealed.emplace_back(path);
    return fail;
  }
  std::vector<std::string> opened, revealed;
  LaunchResult fail;
};

}  // namespace mir::test

#include <filesystem>

#include "platform/file_scope.h"

namespace mir::test {

class FakeFileScope : public FileScope {
 public:
  // Folders are always accepted; a file is recorded only when fail is empty, so a failed allow
  // leaves files unchanged.
  Status allow_folder(const std::filesystem::path& folder) override {
    folders.push_back(folder);
    return {};
  }
  Status allow_file(const std::filesystem::path& file) override {
    if (!fail.empty()) return err(fail);
    files.push_back(file);
    return {};
  }
  std::vector<std::filesystem::path> folders, files;
  std::string fail;
};

}  // namespace mir::test

#include <set>

#include "platform/trash.h"

namespace mir::test {

// Moves files into a folder of its own; paths in `refuse` fail like a trash that
// cannot take them.
class FakeTrash : public Trash {
 public:
  // An empty bin means trashed files are deleted instead of moved into it.
  explicit FakeTrash(std::filesystem::path bin = {}) : bin_(std::move(bin)) {}
  Status trash(const std::filesystem::path& file) override {
    // A refused path answers an error before it is recorded, so trashed lists only accepted paths.
    if (refuse.contains(file.string())) return err("permission denied");
    trashed.push_back(file.string());
    // Errors from creating the bin, renaming or removing go into ec and are not reported, so every
    // path not refused answers success.
    std::error_code ec;
    if (!bin_.empty()) {
      std::filesystem::create_directories(bin_, ec);
      std::filesystem::rename(file, bin_ / file.filename(), ec);
    } else {
      std::filesystem::remove(file, ec);
    }
    return {};
  }
  std::set<std::string> refuse;
  std::vector<std::string> trashed;

 private:
  std::filesystem::path bin_;
};

}  // namespace mir::test
