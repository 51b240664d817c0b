/*
 * Tests that listing shots queues missing thumbnails on a ThumbnailWorker rather than making them
 * during the listing, and that the worker later writes each thumbnail and sends a shot-updated
 * event to the sink. The first test builds the worker without its thread and runs the queue by
 * hand with drain, so each step can be checked in a fixed order. The second test lets the thread
 * do the work.
 */
#include "library/thumbnail_worker.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "image/encode.h"
#include "library/shot_commands.h"
#include "library/thumbnails.h"
#include "support/fakes.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

TEST(ThumbnailWorker, ListingQueuesAndTheWorkerRemakesAndAnnounces) {
  test::LibraryFixture f;
  Record r = test::sample_record("0123456789abcdef");
  r.path = (f.library() / "shot.png").string();
  std::vector<std::uint8_t> px(8 * 6 * 4, 200);
  ASSERT_TRUE(write_file_exclusive(r.path, *encode_png(ImageView{8, 6, px})).ok());
  f.state().shots.push_back(r);
  fs::path thumb = *thumbnail_path(f.library(), r.id);
  SharedLibrary lib = f.share();
  test::RecordingSink sink;
  ThumbnailWorker worker(lib, sink, /*start_thread=*/false);

  // The shot has a source PNG but no thumbnail yet, so this listing queues it.
  auto listed = list_shots(lib, worker);
  ASSERT_TRUE(listed.ok());
  (void)list_shots(lib, worker);  // listed twice: queued once
  EXPECT_FALSE(fs::exists(thumb));  // the listing itself made nothing
  worker.drain();
  EXPECT_TRUE(fs::exists(thumb));
  // The event payload carries the shot id, so a window can tell which shot changed.
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].name, "shot-updated");
  EXPECT_NE(sink.events[0].payload.find("0123456789abcdef"), std::string::npos);
}

TEST(ThumbnailWorker, ThreadWorksTheQueueAndStopsCleanly) {
  test::LibraryFixture f;
  Record r = test::sample_record("0123456789abcdef");
  r.path = (f.library() / "shot.png").string();
  std::vector<std::uint8_t> px(4 * 4 * 4, 90);
  ASSERT_TRUE(write_file_exclusive(r.path, *encode_png(ImageView{4, 4, px})).ok());
  f.state().shots.push_back(r);
  fs::path thumb = *thumbnail_path(f.library(), r.id);
  SharedLibrary lib = f.share();
  test::RecordingSink sink;
  {
    // The end of this block destroys the worker while its thread may still be busy; the check
    // after the block needs a thumbnail written before that.
    ThumbnailWorker worker(lib, sink);
    (void)list_shots(lib, worker);
    // Up to a minute, so that a busy machine makes a slow thumbnail no failure.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(thumb) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(thumb));
}

}  // namespace
}  // namespace mir
