// The exchange as both sides use it; the main program's side is played here
// through the same shared code it will call.
#include "common/inbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace mir::inbox {
namespace {

using mir::host::testing::mode_of;
using mir::host::testing::set_mtime_from_now;
using mir::host::testing::slurp;
using mir::host::testing::spit;
using mir::host::testing::TempDir;
namespace fs = std::filesystem;

// JobIds(42) gives ids of the form "<ms>-42". The millisecond part never falls below the previous
// id's millisecond plus one, so ids stay unique within one JobIds.
TEST(InboxIds, SameMillisecondMovesToTheNext) {
  JobIds ids(42);
  EXPECT_EQ(ids.next(1000), "1000-42");
  EXPECT_EQ(ids.next(1000), "1001-42");
  EXPECT_EQ(ids.next(1000), "1002-42");
  EXPECT_EQ(ids.next(999), "1003-42");  // a clock stepping back never repeats an id
  EXPECT_EQ(ids.next(5000), "5000-42");
}

TEST(InboxFormats, JobIsPrettyWithSortedKeysAndNoFinalNewline) {
  // The title holds Cyrillic letters and a quote, which shows that non-ASCII text is written as is
  // while the quote is escaped.
  InboxJob job{"Chrome", 3, "/h/inbox/1-2.jpg", "1-2", "Ти\"тул", ""};
  // Keys come out sorted, indented by two spaces, and with no newline after the closing brace. The
  // empty url is still written.
  EXPECT_EQ(job_text(job),
            "{\n"
            "  \"browser\": \"Chrome\",\n"
            "  \"bytes\": 3,\n"
            "  \"file\": \"/h/inbox/1-2.jpg\",\n"
            "  \"id\": \"1-2\",\n"
            "  \"title\": \"Ти\\\"тул\",\n"
            "  \"url\": \"\"\n"
            "}");
}

TEST(InboxFormats, AnswersAreCompactInTheirThreeForms) {
  // The three answer kinds are compact and have sorted keys. A duplicate carries no path and a
  // failure carries its error text.
  EXPECT_EQ(result_text(InboxResult::added("/p/a.png")), R"({"ok":true,"path":"/p/a.png"})");
  EXPECT_EQ(result_text(InboxResult::duplicate()), R"({"duplicate":true,"ok":true})");
  EXPECT_EQ(result_text(InboxResult::failed("у завданні немає картинки")),
            R"({"error":"у завданні немає картинки","ok":false})");
}

TEST(InboxFiles, AnswerIsRenamedIntoPlacePrivate) {
  TempDir t;
  // The answer is written under the stem plus ".result.json", by way of a ".part" file.
  ASSERT_TRUE(write_answer(t.path(), "a.b", InboxResult::duplicate()));
  EXPECT_EQ(slurp(t.path() / "a.b.result.json"), R"({"duplicate":true,"ok":true})");
  // After the rename no ".part" file remains, so a reader never sees a half-written answer under
  // the final name.
  EXPECT_FALSE(fs::exists(t.path() / "a.b.result.json.part"));
  EXPECT_EQ(mode_of(t.path() / "a.b.result.json"), 0600u);
}

// A ".part" name is the exchange's own: a leftover there is replaced, and a
// link planted there is removed, never written through.
TEST(InboxFiles, PartWriteTightensALeftoverAndNeverWritesThroughALink) {
  // A leftover ".part" file with mode 0644 is replaced; the final file still ends up 0600.
  TempDir t;
  spit(t.path() / "x.png.part", "old");
  fs::permissions(t.path() / "x.png.part", fs::perms(0644));
  ASSERT_TRUE(write_via_part(t.path() / "x.png", "new"));
  EXPECT_EQ(slurp(t.path() / "x.png"), "new");
  EXPECT_EQ(mode_of(t.path() / "x.png"), 0600u);

  spit(t.path() / "elsewhere", "keep");
  fs::permissions(t.path() / "elsewhere", fs::perms(0644));
  // A link planted as the ".part" name points at a file the writer must not touch.
  fs::create_symlink(t.path() / "elsewhere", t.path() / "y.png.part");
  ASSERT_TRUE(write_via_part(t.path() / "y.png", "bytes"));
  EXPECT_EQ(slurp(t.path() / "elsewhere"), "keep");
  EXPECT_EQ(mode_of(t.path() / "elsewhere"), 0644u);
  EXPECT_EQ(slurp(t.path() / "y.png"), "bytes");
  // symlink_status checks the link itself, so it proves the planted link was removed and not just
  // left broken.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.path() / "y.png.part")));
}

TEST(InboxFiles, NewFoldersArePrivateAndFoldersThatExistKeepTheirMode) {
  TempDir t;
  // make_private_dir creates every missing level, and each new level gets mode 0700.
  ASSERT_TRUE(make_private_dir(t.path() / "a" / "b"));
  EXPECT_EQ(mode_of(t.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(t.path() / "a" / "b"), 0700u);
  // A folder the user made, perhaps to share it, is left as it is.
  fs::create_directory(t.path() / "open");
  fs::permissions(t.path() / "open", fs::perms(0755));
  ASSERT_TRUE(make_private_dir(t.path() / "open" / "inbox"));
  EXPECT_EQ(mode_of(t.path() / "open"), 0755u);
  EXPECT_EQ(mode_of(t.path() / "open" / "inbox"), 0700u);
  // Calling it on a folder that already exists succeeds and leaves the mode at 0755.
  ASSERT_TRUE(make_private_dir(t.path() / "open"));
  EXPECT_EQ(mode_of(t.path() / "open"), 0755u);
  // A link in place of the folder is refused, and its target left alone.
  fs::create_directory(t.path() / "elsewhere");
  fs::permissions(t.path() / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(t.path() / "elsewhere", t.path() / "linked");
  // A link in place of the folder is an error, not a folder to use, and the target keeps its 0755.
  auto linked = make_private_dir(t.path() / "linked");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("(os error 40)"), std::string::npos) << linked.error();
  EXPECT_EQ(mode_of(t.path() / "elsewhere"), 0755u);
  // The heartbeat is never written through a link either: the link makes way.
  spit(t.path() / "victim", "keep");
  fs::create_symlink(t.path() / "victim", t.path() / "app.alive");
  EXPECT_FALSE(app_is_running(t.path()));  // a fresh file behind a link is not the heartbeat
  // Writing the heartbeat replaces the link with a regular file. The victim file keeps its text.
  EXPECT_TRUE(write_heartbeat(t.path(), 1));
  EXPECT_EQ(slurp(t.path() / "victim"), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t.path() / "app.alive")));
  spit(t.path() / "file", "x");
  // A regular file in place of the folder gives the OS error text, as the expected message shows.
  auto st = make_private_dir(t.path() / "file");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Not a directory (os error 20)");
}

TEST(InboxHeartbeat, FreshOnlyFromZeroToUnderFiveSeconds) {
  TempDir t;
  EXPECT_FALSE(app_is_running(t.path()));  // missing
  // The heartbeat file holds the given number as decimal text.
  ASSERT_TRUE(write_heartbeat(t.path(), 1234));
  EXPECT_EQ(slurp(t.path() / "app.alive"), "1234");
  EXPECT_TRUE(app_is_running(t.path()));
  struct Case {
    std::int64_t offset_ms;
    bool running;
  };
  // The file counts as fresh from an age of zero up to under five seconds: 4 s old is running, 5.1
  // s old is not. A modification time 2 s in the future also counts as not running.
  for (auto c : {Case{-4000, true}, Case{-5100, false}, Case{-60000, false},
                 Case{2000, false}}) {
    set_mtime_from_now(t.path() / "app.alive", c.offset_ms);
    EXPECT_EQ(app_is_running(t.path()), c.running) << c.offset_ms;
  }
  // Negative numbers are written as they are.
  ASSERT_TRUE(write_heartbeat(t.path(), -5));
  EXPECT_EQ(slurp(t.path() / "app.alive"), "-5");
}

TEST(InboxHeartbeat, IsWrittenWithoutCreatingFolders) {
  TempDir t;
  // When the folder is missing the write fails, and the folder is not created for it.
  EXPECT_FALSE(write_heartbeat(t.path() / "missing", 1));
  EXPECT_FALSE(fs::exists(t.path() / "missing"));
}

TEST(InboxAnswers, OnlyACompleteUtf8AnswerIsRead) {
  TempDir t;
  EXPECT_FALSE(try_read_answer(t.path(), "1-2"));
  spit(t.path() / "1-2.result.json.part", R"({"ok":true})");
  // Only the ".part" file exists, so there is nothing to read yet.
  EXPECT_FALSE(try_read_answer(t.path(), "1-2"));  // still being written
  // The complete answer holds an invalid UTF-8 byte, so it is refused as if it were absent.
  spit(t.path() / "1-2.result.json", "{\"error\":\"\xFF\"}");
  EXPECT_FALSE(try_read_answer(t.path(), "1-2"));
  spit(t.path() / "1-2.result.json", "{}");
  EXPECT_EQ(try_read_answer(t.path(), "1-2"), "{}");
}

TEST(InboxJobs, ListedByNameOldestFirstIgnoringEverythingElse) {
  TempDir t;
  // Only lowercase ".json" names that are neither answers nor parts and are valid UTF-8 count as
  // jobs. Pictures and names with invalid bytes are skipped.
  for (const char* name : {"5-9.json", "5-12.json", "a.b.json", "x.result.json", "x.JSON",
                           "y.json.part", "5-9.png", "\xFF.json", "z.result.json.part"})
    spit(t.path() / name, "{}");
  auto jobs = list_jobs(t.path());
  std::vector<std::string> names;
  for (const auto& j : jobs) names.push_back(j.filename().string());
  // The order is plain byte comparison of names, so "5-12.json" comes before "5-9.json".
  EXPECT_EQ(names, (std::vector<std::string>{"5-12.json", "5-9.json", "a.b.json"}));
  // job_stem drops only the final ".json", so a dotted stem such as "a.b" keeps its dot.
  EXPECT_EQ(job_stem(t.path() / "a.b.json"), "a.b");
  EXPECT_EQ(answer_path(t.path(), job_stem(t.path() / "a.b.json")).filename(),
            "a.b.result.json");
  // A missing inbox gives an empty list, not an error.
  EXPECT_TRUE(list_jobs(t.path() / "missing").empty());
}

TEST(InboxJobs, UnreadableJobIsAnEmptyObject) {
  TempDir t;
  // A missing file and cut-off JSON both give an empty object, so the caller sees a job without
  // members.
  EXPECT_EQ(read_job(t.path() / "missing.json"), OrderedJson::object());
  spit(t.path() / "bad.json", "{\"file\":");
  EXPECT_EQ(read_job(t.path() / "bad.json"), OrderedJson::object());
  spit(t.path() / "ok.json", R"({"file":"x","title":"t"})");
  EXPECT_EQ(read_job(t.path() / "ok.json")["title"], "t");
}

// Either side reads what stands under an exchange name at once or not at all:
// a FIFO would hold the reader until somebody writes, /dev/zero would fill its
// memory, and a link leads out of the inbox.
TEST(InboxFiles, OnlyRegularFilesOfTheExchangeAreRead) {
  TempDir t;
  const fs::path inbox = t.path();
  spit(t.path() / "elsewhere.json", R"({"file":"x"})");
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> planted = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to dev-zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to a good file", [&](const fs::path& p) { fs::create_symlink(t.path() / "elsewhere.json", p); }},
      {"too large", [](const fs::path& p) { spit(p, "{\"file\":\"" + std::string(kMaxJobBytes, 'x') + "\"}"); }},
  };
  // Each kind of entry is planted both as a job and as an answer, and both readers must refuse it.
  for (const auto& [name, plant] : planted) {
    SCOPED_TRACE(name);
    const fs::path job = inbox / (name + ".json");
    plant(job);
    EXPECT_EQ(read_job(job), OrderedJson::object());
    plant(answer_path(inbox, name));
    EXPECT_FALSE(try_read_answer(inbox, name));
  }
}

TEST(InboxJobs, PictureMustBeARegularFileDirectlyInTheInbox) {
  TempDir t;
  const fs::path inbox = t.path() / "inbox";
  fs::create_directories(inbox / "sub");
  spit(inbox / "1-2.png", "png");
  spit(inbox / "sub" / "3-4.png", "png");
  spit(t.path() / "outside.png", "png");
  fs::create_symlink(t.path() / "outside.png", inbox / "link.png");
  // A folder with a picture's name is also not a regular file.
  fs::create_directory(inbox / "dir.png");

  auto job = [](const OrderedJson& file) {
    OrderedJson j = OrderedJson::object();
    j["file"] = file;
    return j;
  };
  // job_picture returns the path only when it names a regular file directly inside the inbox.
  EXPECT_EQ(job_picture(inbox, job((inbox / "1-2.png").string())), inbox / "1-2.png");
  // Entries of the inbox that are no picture to read still belong to the job.
  for (const char* name : {"1-2.png", "link.png", "dir.png", "gone.png"}) {
    // named_picture checks only the name, so a link, a folder or a missing entry still maps to its
    // inbox path, and the job can be cleaned up.
    EXPECT_EQ(named_picture(inbox, job((inbox / name).string())), inbox / name) << name;
    if (std::string_view(name) != "1-2.png") {
      EXPECT_FALSE(job_picture(inbox, job((inbox / name).string()))) << name;
    }
  }
  // Paths outside the inbox or in a subfolder are refused, as are relative names, paths through
  // "..", the inbox itself, its parent, and a "file" that is a number or null.
  for (const OrderedJson& bad :
       {OrderedJson((t.path() / "outside.png").string()), OrderedJson((inbox / "sub" / "3-4.png").string()),
        OrderedJson("1-2.png"), OrderedJson((inbox / "sub" / ".." / "1-2.png").string()),
        OrderedJson((inbox / ".").string()), OrderedJson((inbox / "..").string()), OrderedJson(5),
        OrderedJson()}) {
    EXPECT_FALSE(named_picture(inbox, job(bad))) << bad.dump();
    EXPECT_FALSE(job_picture(inbox, job(bad))) << bad.dump();
  }
  // An object without "file" and an array both yield no picture.
  for (const OrderedJson& not_a_job : {OrderedJson::object(), OrderedJson::array()}) {
    EXPECT_FALSE(named_picture(inbox, not_a_job));
    EXPECT_FALSE(job_picture(inbox, not_a_job));
  }
}

TEST(InboxJobs, RetiringDeletesDoneJobsAndMovesFailedOnes) {
  TempDir t;
  const fs::path inbox = t.path();
  spit(inbox / "1-1.png", "p");
  spit(inbox / "1-1.json", "{}");
  // With failed false, both the picture and the job file are deleted.
  retire_job(inbox, inbox / "1-1.json", inbox / "1-1.png", false);
  EXPECT_FALSE(fs::exists(inbox / "1-1.png"));
  EXPECT_FALSE(fs::exists(inbox / "1-1.json"));

  spit(inbox / "2-2.png", "p");
  spit(inbox / "2-2.json", "{}");
  spit(inbox / "3-3.json", "{}");
  retire_job(inbox, inbox / "2-2.json", inbox / "2-2.png", true);
  // With failed true the files move into "failed", which is created with mode 0700. A job without
  // a picture moves alone.
  retire_job(inbox, inbox / "3-3.json", std::nullopt, true);
  EXPECT_EQ(mode_of(inbox / "failed"), 0700u);
  EXPECT_TRUE(fs::exists(inbox / "failed" / "2-2.png"));
  EXPECT_TRUE(fs::exists(inbox / "failed" / "2-2.json"));
  EXPECT_TRUE(fs::exists(inbox / "failed" / "3-3.json"));
  EXPECT_FALSE(fs::exists(inbox / "2-2.png"));
}

// A `failed` that is no folder of ours is never followed: the failed job's
// files are deleted instead, and nothing lands where a planted link points.
TEST(InboxJobs, RetiringNeverMovesThroughALinkInPlaceOfTheFailedFolder) {
  TempDir t;
  const fs::path inbox = t.path() / "inbox";
  const fs::path elsewhere = t.path() / "elsewhere";
  fs::create_directories(inbox);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, inbox / "failed");
  spit(inbox / "1-1.png", "p");
  spit(inbox / "1-1.json", "{}");
  // Because "failed" is a link, both files are removed in place and reported back, picture first
  // and job second.
  auto left = retire_job(inbox, inbox / "1-1.json", inbox / "1-1.png", true);
  EXPECT_FALSE(fs::exists(inbox / "1-1.png"));
  EXPECT_FALSE(fs::exists(inbox / "1-1.json"));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].entry, inbox / "1-1.png");
  EXPECT_EQ(left[1].entry, inbox / "1-1.json");
  for (const LeftOut& l : left) {
    EXPECT_EQ(l.cleared.kind, ClearedEntry::Kind::Removed);
    EXPECT_TRUE(l.error.empty()) << l.error;
  }
  // A job that is a folder cannot be deleted as a file: it is moved aside in
  // the inbox with what it holds, off the list of jobs.
  fs::create_directories(inbox / "2-2.json");
  spit(inbox / "2-2.json" / "inside", "kept");
  // A job name that is a folder is renamed with ".not-a-file" appended. It no longer ends in
  // ".json", so list_jobs skips it.
  left = retire_job(inbox, inbox / "2-2.json", std::nullopt, true);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].cleared.kind, ClearedEntry::Kind::MovedAside);
  EXPECT_EQ(left[0].cleared.aside, inbox / "2-2.json.not-a-file");
  EXPECT_EQ(slurp(inbox / "2-2.json.not-a-file" / "inside"), "kept");
  EXPECT_TRUE(list_jobs(inbox).empty());
  // Nothing was moved through the link, and the link itself stays.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_symlink(inbox / "failed"));
}

TEST(InboxAnswers, ExpireAfterSixtySecondsWithStaleParts) {
  TempDir t;
  struct Case {
    const char* name;
    std::int64_t offset_ms;
    bool stays;
  };
  // Answers and parts older than sixty seconds go. Younger ones and those dated in the future
  // stay, and jobs and pictures are never touched.
  const Case cases[] = {{"a.result.json", -59'000, true},
                        {"b.result.json", -61'000, false},
                        {"c.result.json", 30'000, true},
                        {"d.result.json.part", -61'000, false},
                        {"e.result.json.part", -1'000, true},
                        {"f.json", -600'000, true},
                        {"g.png", -600'000, true}};
  for (const auto& c : cases) {
    spit(t.path() / c.name, "{}");
    set_mtime_from_now(t.path() / c.name, c.offset_ms);
  }
  using namespace std::chrono;
  expire_answers(t.path(),
                 duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(t.path() / c.name), c.stays) << c.name;
}

}  // namespace
}  // namespace mir::inbox
