/*
 * Checks three startup pieces of the shell: the application context built from a packed page
 * table, the helper that runs a task on a thread with a large stack, and the worker pool. The
 * context tests pack a temporary folder with pack_page_files and copy each packed entry into a
 * PageFile row. Each row points into the packed buffers, so the packed result must stay alive
 * while build_app_context reads the table.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "platform/page_pack.h"
#include "support/temp_dir.h"
#include "util/worker_pool.h"

namespace mir::test {
namespace {

TEST(AppContext, DescribesWindowMainAndThePagePermissions) {
  TempDir dir;
  write_text(dir / "index.html", "<html></html>");
  write_text(dir / "favicon.png", "\x89PNG fake");
  auto packed = pack_page_files(dir.path());
  ASSERT_TRUE(packed.ok());
  std::vector<PageFile> table;
  for (const auto& f : *packed) {
    // Each row borrows the compressed bytes by pointer. The packed result lives until the end of
    // the test, so these pointers stay valid while the context is built.
    table.push_back({f.path, f.content_type, reinterpret_cast<const unsigned char*>(f.compressed.data()),
                     f.compressed.size(), f.decoded_size});
  }
  auto c = build_app_context({table.data(), table.size()});
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->product, "Mirelanta");
  EXPECT_EQ(c->version, "0.4.9");
  EXPECT_EQ(c->identifier, "media.tavimoro.mirelanta");
  EXPECT_EQ(c->main.label, "main");
  EXPECT_EQ(c->main.url, "/index.html");
  EXPECT_EQ(c->main.title, "Міреланта");
  EXPECT_EQ(c->main.width, 1200.0);
  EXPECT_EQ(c->main.height, 760.0);
  EXPECT_EQ(c->main.min_width, 960.0);
  EXPECT_EQ(c->main.min_height, 600.0);
  EXPECT_FALSE(c->main.visible);
  EXPECT_FALSE(c->main.decorations);
  EXPECT_TRUE(c->main.resizable);
  EXPECT_TRUE(c->main.centered);
  // The icon bytes come back exactly as written to favicon.png. In the next test, a table without
  // favicon.png gives an empty icon.
  EXPECT_EQ(c->icon_png, "\x89PNG fake");

  // Both window labels get the same grant set, and every listed operation is checked both ways. A
  // third label is refused even an operation that both named windows may use.
  for (const char* label : {"main", "quick"}) {
    for (const char* op : {"minimize", "toggle_maximize", "close", "is_maximized", "start_dragging",
                           "set_theme", "set_title", "pick_folder", "pick_images", "look_under_pointer",
                           "tooltips", "drawn"}) {
      EXPECT_TRUE(c->permissions.allows(label, op)) << label << " " << op;
    }
    for (const char* op : {"eval", "read_file", "open", "clipboard", "fullscreen", "set_position"}) {
      EXPECT_FALSE(c->permissions.allows(label, op)) << label << " " << op;
    }
  }
  EXPECT_FALSE(c->permissions.allows("other", "close"));
}

TEST(AppContext, WithoutAnIconTheContextStillBuilds) {
  TempDir dir;
  write_text(dir / "index.html", "<html></html>");
  auto packed = pack_page_files(dir.path());
  ASSERT_TRUE(packed.ok());
  // Only one file was packed, so the result has exactly one entry, at index 0.
  const auto& f = (*packed)[0];
  PageFile table[] = {{f.path, f.content_type, reinterpret_cast<const unsigned char*>(f.compressed.data()),
                       f.compressed.size(), f.decoded_size}};
  auto c = build_app_context({table, 1});
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->icon_png.empty());
}

TEST(BigStack, RunsOnAThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  // The stack size is read from inside the new thread with pthread_getattr_np, a GNU extension.
  // EXPECT_GE is used because the system may round the requested size up.
  auto st = run_on_big_stack(kContextStackBytes, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(BigStack, AnImpossibleStackIsReportedWithTheFatalText) {
  // A request of 2^62 bytes cannot be reserved, so thread creation fails. The error must start
  // with the fixed prefix, followed by the system's reason.
  auto st = run_on_big_stack(std::size_t(1) << 62, [] {});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("unable to create thread with 8MiB stack: ")) << st.error();
}

TEST(WorkerPool, RunsEveryJobAndSurvivesAThrowingOne) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(3);
    // The throwing job is submitted first. If all 50 later jobs still run, one exception did not
    // stop the pool from taking further jobs.
    pool.submit([] { throw std::runtime_error("x"); });
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++done; });
  }  // joins after the queue is empty
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace mir::test
