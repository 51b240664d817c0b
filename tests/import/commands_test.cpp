// The import's page commands through the real command table.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "import/run.h"
#include "shell/commands.h"
#include "support/fake_app.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;

// Events reach this fake from the import's thread.
class ThreadedApp : public test::FakeApp {
 public:
  class Sink : public EventSink {
   public:
    Status emit(std::string_view event, std::string payload) override {
      std::lock_guard l(m);
      events.emplace_back(std::string(event), std::move(payload));
      cv.notify_all();
      return {};
    }
    Status emit_to(std::string_view, std::string_view event, std::string payload) override {
      return emit(event, std::move(payload));
    }
    std::string wait_done() {
      std::unique_lock l(m);
      std::string done;
      cv.wait_for(l, std::chrono::seconds(30), [&] {
        for (auto& [name, payload] : events)
          if (name == "import-done") done = payload;
        return !done.empty();
      });
      return done;
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> events;
  };
  EventSink& events() override { return threaded; }
  Sink threaded;
};

struct Table {
  test::TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  test::LibraryFixture fx;
  ThreadedApp app;
  AppState state;
  Dispatcher dispatcher{command_rows(), app, state, [](std::function<void()> job) { job(); }};
  Table() {
    fs::create_directories(dir / "home/Pictures/Screenshots");
    test::write_text(dir / "home/Pictures/Screenshots/a.png", "12345");
    state.library = fx.share();
  }
  CommandResult call(const char* name, const char* args) {
    std::optional<CommandResult> got;
    dispatcher.dispatch(name, OrderedJson::parse(args), [&](CommandResult r) { got = std::move(r); });
    EXPECT_TRUE(got);
    return std::move(*got);
  }
};

TEST(ImportCommands, PlacesAndPreviews) {
  Table t;
  const std::string shots = (t.dir / "home/Pictures/Screenshots").string();
  auto places = t.call("import_places", "{}");
  ASSERT_TRUE(places) << places.error();
  EXPECT_EQ(places->text(), R"([{"path":")" + shots + R"(","label":"Знімки екрана","all_images":true},)" +
                                R"({"path":")" + (t.dir / "home/Pictures").string() +
                                R"(","label":"Зображення","all_images":false}])");
  auto preview = t.call("import_preview", "{}");
  ASSERT_TRUE(preview);
  EXPECT_EQ(OrderedJson::parse(preview->text())[0]["bytes"], 5);
  auto one = t.call("folder_preview", OrderedJson{{"path", shots}}.dump().c_str());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->text(), R"({"path":")" + shots + R"(","label":"Screenshots","all_images":true,"count":1,"bytes":5})");
  auto missing = t.call("folder_preview", "{}");
  EXPECT_EQ(missing.error(), "invalid args `path` for command `folder_preview`: command folder_preview missing required key path");
}

TEST(ImportCommands, ScanExistingReadsItsPlacesBeforeAnythingStarts) {
  Table t;
  auto bad = t.call("scan_existing", R"({"places":[{"path":"/x","label":"x"}]})");
  EXPECT_EQ(bad.error(), "invalid args `places` for command `scan_existing`: missing field `all_images`");
  EXPECT_FALSE(import_running());
  auto none = t.call("scan_existing", R"({"places":[]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text(), "null");
  EXPECT_EQ(t.app.threaded.wait_done(), R"({"added":0,"found":0})");
}

TEST(ImportCommands, ScanExistingWithoutPlacesImportsTheDefaultOnes) {
  Table t;
  auto r = t.call("scan_existing", R"({"places":null})");
  ASSERT_TRUE(r);
  // a.png is no picture: found, not added, and the page hears why.
  EXPECT_EQ(t.app.threaded.wait_done(), R"({"added":0,"found":1,"error":"ERR:import_picture|a.png"})");
}

}  // namespace
}  // namespace mir
