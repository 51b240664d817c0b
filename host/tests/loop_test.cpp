// The message loop in-process, on memory streams and virtual time.
#include "loop.h"

#include <gtest/gtest.h>

#include "common/inbox.h"
#include "support.h"
#include "tests/support/file_size_limit.h"

namespace mir::host {
namespace {

using namespace mir::host::testing;
namespace fs = std::filesystem;

constexpr const char* kJpegB64 = "/9j/";  // FF D8 FF
// The id the first shot gets: the fake clock's Unix milliseconds, a dash, and the 77 that host_ is
// built with.
constexpr const char* kId = "1700000000000-77";

class LoopTest : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path inbox() const { return home() / "inbox"; }
  std::string log() const { return slurp(home() / "host.log"); }

  struct Run {
    Status status;
    std::vector<std::string> replies;
    std::string raw;
  };
  // Runs the whole loop to its end on the given bytes. It keeps the reply bodies split out of the
  // frames and also the raw output, so a test can check that nothing at all was written.
  Run run(std::string_view input) {
    MemorySource in(input);
    StringSink out;
    Status st = run_message_loop(in, out, host_);
    return {st, bodies(out.out), out.out};
  }
  // Expects a clean end and exactly one reply. If there is no reply it returns an empty string so
  // the caller's comparison fails readably.
  std::string one_reply(const std::string& body) {
    auto r = run(frame(body));
    EXPECT_TRUE(r.status) << r.status.error();
    EXPECT_EQ(r.replies.size(), 1u);
    return r.replies.empty() ? std::string() : r.replies[0];
  }
  static std::string shot(const std::string& data, const std::string& extra = "") {
    return R"({"type":"shot","data":")" + data + "\"" + extra + "}";
  }
  // Writes app.alive and then backdates its modification time by age_ms, which decides whether the
  // host sees the main program as running.
  void heartbeat(std::int64_t age_ms) {
    fs::create_directories(home());
    ASSERT_TRUE(inbox::write_heartbeat(home(), 1));
    set_mtime_from_now(inbox::heartbeat_path(home()), -age_ms);
  }

  TempDir tmp_;
  FakeClock clock_;
  MessageHost host_{tmp_.path() / "home", clock_, 77};
};

TEST_F(LoopTest, InputEndingAtOrInsideALengthIsANormalEnd) {
  for (std::string input : {std::string(), std::string("\x05\x00", 2),
                            frame(R"({"type":"ping"})") + std::string("\x01\x00\x00", 3)}) {
    // A stream that ends before four length bytes, or inside them, ends the loop without error.
    // Only the case holding a whole ping gets a reply.
    auto r = run(input);
    EXPECT_TRUE(r.status) << r.status.error();
    EXPECT_EQ(r.replies.size(), input.size() > 4 ? 1u : 0u);
  }
}

TEST_F(LoopTest, LengthLimitIsSixtyFourMebibytes) {
  // One byte over 64 MiB (67,108,865) is refused from the length alone, and no reply is written.
  auto r = run(length_only(67'108'865) + std::string(100, ' '));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(), "завелике повідомлення");
  EXPECT_TRUE(r.raw.empty());

  std::string body = R"({"type":"ping"})";
  // A body of exactly 64 MiB is accepted; the padding is JSON white space after the value.
  body.resize(67'108'864, ' ');
  r = run(frame(body));
  ASSERT_TRUE(r.status) << r.status.error();
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0], R"({"app_running":false,"host":"0.1.2","ok":true,"type":"pong"})");
}

TEST_F(LoopTest, FatalBodies) {
  const std::string cases[] = {
      length_only(10) + "{\"ty",                 // input ends inside the body
      frame(""),                                 // empty is not JSON
      frame("{\"type\":\"ping\"} x"),            // text after the value
      frame("{\"type\":\"ping\"}{}"),            // two values
      frame("{\"type\":\"p\xFFng\"}"),           // invalid UTF-8
      frame("{\"type\":\"ping\""),               // cut JSON
      frame(std::string(129, '[') + std::string(129, ']')),
  };
  for (const auto& input : cases) {
    // The ping that follows each bad body never gets a reply, because the loop stops at the first
    // fatal body.
    auto r = run(input + frame(R"({"type":"ping"})"));
    EXPECT_FALSE(r.status) << input;
    EXPECT_TRUE(r.raw.empty()) << input;
  }
  auto r = run(length_only(10) + "{\"ty");
  // The error reports 4 of 10 bytes received.
  EXPECT_EQ(r.status.error(), "повідомлення обірвалося: отримано 4 з 10 байтів");
}

TEST_F(LoopTest, UnknownTypesAreAnsweredAndTheLoopGoesOn) {
  struct Case {
    std::string body, shown;
  };
  // A string type is shown quoted and escaped by debug_quoted inside Some(...). A type that is
  // missing, not a string, or inside a body that is not an object shows as None.
  const Case cases[] = {{R"({"type":"PING"})", R"(Some(\"PING\"))"},
                        {R"({"type":"pong"})", R"(Some(\"pong\"))"},
                        {R"({"type":"a\"b"})", R"(Some(\"a\\\"b\"))"},
                        {"{}", "None"},
                        {R"({"type":5})", "None"},
                        {R"({"type":null})", "None"},
                        {R"(["ping"])", "None"},
                        {R"("shot")", "None"}};
  for (const auto& c : cases) {
    auto r = run(frame(c.body) + frame(R"({"type":"ping"})"));
    ASSERT_TRUE(r.status) << c.body;
    ASSERT_EQ(r.replies.size(), 2u) << c.body;
    EXPECT_EQ(r.replies[0],
              R"({"error":"невідомий тип повідомлення: )" + c.shown + R"(","ok":false})")
        << c.body;
    EXPECT_EQ(r.replies[1], R"({"app_running":false,"host":"0.1.2","ok":true,"type":"pong"})");
  }
  // Unknown types are answered but not logged.
  EXPECT_FALSE(fs::exists(home() / "host.log"));
}

TEST_F(LoopTest, PingTellsWhetherTheMainProgramRuns) {
  EXPECT_EQ(one_reply(R"({"type":"ping","extra":[1,2]})"),
            R"({"app_running":false,"host":"0.1.2","ok":true,"type":"pong"})");
  heartbeat(4000);
  // A heartbeat 4 s old counts as running; one 6 s old does not.
  EXPECT_EQ(one_reply(R"({"type":"ping"})"),
            R"({"app_running":true,"host":"0.1.2","ok":true,"type":"pong"})");
  heartbeat(6000);
  EXPECT_EQ(one_reply(R"({"type":"ping"})"),
            R"({"app_running":false,"host":"0.1.2","ok":true,"type":"pong"})");
}

TEST_F(LoopTest, ShotLandsAsPictureAndJobInPrivateFiles) {
  const std::string title(350, 'T');
  // The title is 350 characters, the url is only blanks, and the browser is padded with blanks.
  auto reply = one_reply(shot(std::string("data:image/jpeg;base64,") + kJpegB64,
                              R"(,"title":")" + title + R"(","url":"   ","browser":" Chrome  ")"));
  const fs::path picture = inbox() / (std::string(kId) + ".jpg");
  EXPECT_EQ(reply, R"({"app_running":false,"imported":false,"ok":true,"path":")" +
                       picture.string() + R"(","queued":true})");
  EXPECT_EQ(slurp(picture), "\xFF\xD8\xFF");
  // The job shows the title cut to 300 characters, the url trimmed to empty, the browser trimmed,
  // and the decoded size of 3 bytes.
  EXPECT_EQ(slurp(inbox() / (std::string(kId) + ".json")),
            "{\n  \"browser\": \"Chrome\",\n  \"bytes\": 3,\n  \"file\": \"" + picture.string() +
                "\",\n  \"id\": \"" + kId + "\",\n  \"title\": \"" + std::string(300, 'T') +
                "\",\n  \"url\": \"\"\n}");
  EXPECT_EQ(mode_of(home()), 0700u);
  EXPECT_EQ(mode_of(inbox()), 0700u);
  EXPECT_EQ(mode_of(picture), 0600u);
  EXPECT_EQ(mode_of(inbox() / (std::string(kId) + ".json")), 0600u);
  EXPECT_FALSE(fs::exists(home() / "host.log"));  // a queued shot logs nothing
  EXPECT_EQ(clock_.sleeps, 0);                     // no heartbeat: one look, no waiting
}

TEST_F(LoopTest, PngByItsSignatureAndTextFieldsCutByCharacters) {
  // 89 50 4E 47 0D 0A 1A 0A 00
  const std::string browser = std::string(" ") + std::string(45, 'b');
  std::string cyr;
  for (int i = 0; i < 350; ++i) cyr += "ж";
  one_reply(shot("iVBORw0KGgoA", R"(,"browser":")" + browser + R"(","title":")" + cyr +
                                      R"(","url":5)"));
  auto job = parse_json_strict(slurp(inbox() / (std::string(kId) + ".json")));
  ASSERT_TRUE(job);
  EXPECT_EQ((*job)["browser"], std::string(40, 'b'));
  // 300 characters of ж take 600 bytes, so the title is cut by characters, not bytes.
  EXPECT_EQ((*job)["title"].get<std::string>().size(), 600u);
  // A url that is not a string is stored as empty.
  EXPECT_EQ((*job)["url"], "");
  EXPECT_EQ((*job)["bytes"], 9);
  EXPECT_TRUE(fs::exists(inbox() / (std::string(kId) + ".png")));
}

TEST_F(LoopTest, FailedShotsAreAnsweredAndLogged) {
  struct Case {
    std::string body, error;
  };
  // Each case is refused with the error shown, after which the loop still answers a ping.
  const Case cases[] = {
      {R"({"type":"shot"})", "немає картинки"},
      {R"({"type":"shot","data":5})", "немає картинки"},
      {shot("data:image/png;base64,/9j/\\n/9j/"), "пошкоджені дані: Invalid symbol 10, offset 4."},
      {shot("/9j"), "пошкоджені дані: Invalid padding"},
      {shot("/9l="), "пошкоджені дані: Invalid last symbol 108, offset 2."},
      {shot("R0lG"), "це не PNG і не JPEG"},  // 47 49 46: a GIF
      {shot(""), "це не PNG і не JPEG"},
      {shot("/9g="), "це не PNG і не JPEG"},
  };
  std::string expected_log;
  for (const auto& c : cases) {
    auto r = run(frame(c.body) + frame(R"({"type":"ping"})"));
    ASSERT_TRUE(r.status) << c.body;
    ASSERT_EQ(r.replies.size(), 2u);
    EXPECT_EQ(parse_json_strict(r.replies[0])->dump(), OrderedJson({{"error", c.error}, {"ok", false}}).dump())
        << c.body;
    expected_log += "знімок не збережено: " + c.error + "\n";
  }
  std::string logged;
  std::istringstream lines(log());
  // Drops each line's stamp so that only the logged text is compared.
  for (std::string line; std::getline(lines, line);) logged += line.substr(line.find(' ') + 1) + "\n";
  EXPECT_EQ(logged, expected_log);
  // No failed shot creates the inbox.
  EXPECT_FALSE(fs::exists(inbox()));
}

TEST_F(LoopTest, AnInboxThatIsALinkIsRefusedAndItsTargetLeftAlone) {
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directories(home());
  fs::create_directory_symlink(elsewhere, inbox());
  // The shot is refused, and nothing is written into the link's target or changes its mode.
  auto reply = one_reply(shot(kJpegB64));
  EXPECT_NE(reply.find("\"ok\":false"), std::string::npos) << reply;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

TEST_F(LoopTest, AMessageOfManyKeysIsReadLikeAnyOther) {
  // Keys the host does not read, repeated ones among them, cost one pass.
  std::string body = "{";
  // 50,000 members over 40,000 distinct keys, each holding [{}], come before the type.
  for (int i = 0; i < 50'000; ++i) body += "\"k" + std::to_string(i % 40'000) + "\":[{}],";
  body += R"("type":"ping"})";
  EXPECT_EQ(one_reply(body), R"({"app_running":false,"host":"0.1.2","ok":true,"type":"pong"})");
}

TEST_F(LoopTest, DataIsTrimmedAfterItsHead) {
  // After the data head, the JSON-escaped no-break space, the blank and the trailing line feed are
  // trimmed, and the rest decodes as the JPEG.
  auto reply = one_reply(shot(std::string("data:image/jpeg;base64,\\u00a0 ") + kJpegB64 + " \\n"));
  EXPECT_NE(reply.find("\"queued\":true"), std::string::npos) << reply;
}

TEST_F(LoopTest, TwoShotsInOneMillisecondKeepBothPictures) {
  // Both shots run at the same fake millisecond. The second one's id moves one millisecond on, so
  // neither picture is overwritten.
  auto r = run(frame(shot(kJpegB64)) + frame(shot("iVBORw0KGgo=")));
  ASSERT_TRUE(r.status);
  EXPECT_TRUE(fs::exists(inbox() / "1700000000000-77.jpg"));
  EXPECT_TRUE(fs::exists(inbox() / "1700000000000-77.json"));
  EXPECT_TRUE(fs::exists(inbox() / "1700000000001-77.png"));
  EXPECT_TRUE(fs::exists(inbox() / "1700000000001-77.json"));
}

TEST_F(LoopTest, FreshHeartbeatWithoutAnswerWaitsSixSecondsThenQueues) {
  heartbeat(1000);
  auto reply = one_reply(shot(kJpegB64));
  // 60 sleeps that add up to 6,000 ms of steady time, so each wait is 100 ms.
  EXPECT_EQ(clock_.sleeps, 60);
  EXPECT_EQ(clock_.steady, 6000);
  // With no answer, the reply reports the program running but nothing imported, and gives the
  // queued picture's path.
  EXPECT_NE(reply.find(R"({"app_running":true,"imported":false,"ok":true,"path":)"),
            std::string::npos)
      << reply;
  EXPECT_TRUE(fs::exists(inbox() / (std::string(kId) + ".json")));  // stays queued
}

// Plays one cycle of the main program through the shared exchange code.
void main_program_cycle(const fs::path& home, const inbox::InboxResult& result) {
  // Handles every listed job the way the main program would: it finds the picture, writes the
  // answer, then retires the job, moving it to "failed" only when the result is a failure.
  const fs::path box = inbox::inbox_dir(home);
  for (const auto& job_file : inbox::list_jobs(box)) {
    auto job = inbox::read_job(job_file);
    auto picture = inbox::job_picture(box, job);
    ASSERT_TRUE(picture) << job.dump();
    ASSERT_TRUE(inbox::write_answer(box, inbox::job_stem(job_file), result));
    inbox::retire_job(box, job_file, picture, result.kind == inbox::InboxResult::Kind::Failed);
  }
}

TEST_F(LoopTest, AnswersOfTheMainProgramAreRelayed) {
  struct Case {
    inbox::InboxResult result;
    std::string reply;
  };
  const Case cases[] = {
      {inbox::InboxResult::added("/lib/x.png"),
       R"({"duplicate":false,"error":null,"imported":true,"ok":true,"path":"/lib/x.png"})"},
      {inbox::InboxResult::duplicate(),
       R"({"duplicate":true,"error":null,"imported":true,"ok":true,"path":null})"},
      {inbox::InboxResult::failed("у завданні немає картинки"),
       R"({"duplicate":false,"error":"у завданні немає картинки","imported":true,"ok":false,"path":null})"},
  };
  for (const auto& c : cases) {
    heartbeat(0);
    clock_.sleeps = 0;
    // The main program handles the job during the host's third wait, so the host finds the answer
    // right after it.
    clock_.on_sleep = [&](int n) {
      if (n == 3) main_program_cycle(home(), c.result);
    };
    // The relayed reply always has all five keys, with null where the answer has no value.
    EXPECT_EQ(one_reply(shot(kJpegB64)), c.reply);
    EXPECT_EQ(clock_.sleeps, 3);
    // The host removes the answer after reading it, and the main program has retired the job.
    EXPECT_TRUE(inbox::list_jobs(inbox()).empty());
    for (const auto& e : fs::directory_iterator(inbox()))
      EXPECT_EQ(e.path().filename().string().find(".result.json"), std::string::npos)
          << "answer left behind: " << e.path();
  }
}

// These cases have no heartbeat, so the host looks for an answer once and reads the one already
// placed under the shot's id.
TEST_F(LoopTest, OddAnswersCountAsNotOk) {
  const std::string none = R"({"duplicate":false,"error":null,"imported":true,"ok":false,"path":null})";
  struct Case {
    std::string answer, reply;
  };
  const Case cases[] = {
      {"{}", none},
      {"", none},
      {"{\"ok\":tr", none},  // cut short
      {"[1,2]", none},
      {R"({"ok":"yes","path":5,"duplicate":"x","error":{"a":1},"more":1})",
       R"({"duplicate":"x","error":{"a":1},"imported":true,"ok":false,"path":5})"},
  };
  fs::create_directories(inbox());
  for (const auto& c : cases) {
    clock_.unix += 1000;
    const std::string id = std::to_string(clock_.unix) + "-77";
    spit(inbox() / (id + ".result.json"), c.answer);
    EXPECT_EQ(one_reply(shot(kJpegB64)), c.reply) << c.answer;
    EXPECT_FALSE(fs::exists(inbox() / (id + ".result.json")));
  }
}

TEST_F(LoopTest, UnfinishedAnswersAreNotTaken) {
  heartbeat(0);
  fs::create_directories(inbox());
  // A ".part" answer and a complete one with invalid UTF-8 are both ignored until a valid answer
  // appears at the fifth wait.
  spit(inbox() / (std::string(kId) + ".result.json.part"), R"({"ok":true})");
  spit(inbox() / (std::string(kId) + ".result.json"), "{\"path\":\"\xFF\"}");
  clock_.on_sleep = [&](int n) {
    if (n == 5) spit(inbox() / (std::string(kId) + ".result.json"), R"({"ok":true,"path":"p"})");
  };
  EXPECT_EQ(one_reply(shot(kJpegB64)),
            R"({"duplicate":false,"error":null,"imported":true,"ok":true,"path":"p"})");
  EXPECT_EQ(clock_.sleeps, 5);
  // The ".part" file is left in place; only the answer the host read is removed.
  EXPECT_TRUE(fs::exists(inbox() / (std::string(kId) + ".result.json.part")));
}

TEST_F(LoopTest, InboxFailuresAreAnsweredAndTheLoopGoesOn) {
  // A full disk with room for the log's line but not for the picture.
  const std::string large = std::string(kJpegB64) + std::string(1332, 'A');  // 1002 bytes
  Run r;
  {
    test::FileSizeLimit full(512);
    r = run(frame(shot(large)) + frame(R"({"type":"ping"})"));
  }
  ASSERT_TRUE(r.status);
  ASSERT_EQ(r.replies.size(), 2u);
  EXPECT_EQ(r.replies[0], R"j({"error":"File too large (os error 27)","ok":false})j");
  // The failure is logged as well, so the limit must leave room for the log line.
  EXPECT_NE(log().find(" знімок не збережено: File too large (os error 27)\n"), std::string::npos);
  // The failed picture's ".part" file is cleaned up, and no job is queued for it.
  EXPECT_FALSE(fs::exists(inbox() / (std::string(kId) + ".jpg.part")));
  EXPECT_FALSE(fs::exists(inbox() / (std::string(kId) + ".json")));

  // Room for the picture, not for its job: the picture stays without a job.
  clock_.unix += 1000;
  const std::string id = std::to_string(clock_.unix) + "-77";
  std::string reply;
  {
    // 100 bytes hold the 3-byte picture but not its job text. The picture file stays with no job
    // pointing at it.
    test::FileSizeLimit full(100);
    reply = one_reply(shot(kJpegB64));
  }
  EXPECT_EQ(reply, R"j({"error":"File too large (os error 27)","ok":false})j");
  EXPECT_TRUE(fs::exists(inbox() / (id + ".jpg")));
  EXPECT_FALSE(fs::exists(inbox() / (id + ".json")));
}

TEST_F(LoopTest, DataHomeThatIsAFile) {
  spit(home(), "not a folder");
  // A regular file in place of the data home is answered with the OS error text.
  EXPECT_EQ(one_reply(shot(kJpegB64)), R"j({"error":"Not a directory (os error 20)","ok":false})j");
}

// Any write fails, as with a closed pipe.
class FailingSink final : public ByteSink {
 public:
  Status write_all(std::string_view) override { return err("Broken pipe (os error 32)"); }
  Status flush() override { return {}; }
};

// Any read fails with an I/O error.
class FailingSource final : public ByteSource {
 public:
  Result<std::size_t> read_some(char*, std::size_t) override {
    return err("Input/output error (os error 5)");
  }
};

TEST_F(LoopTest, ReadAndWriteFailuresEndTheLoop) {
  const std::string input = frame(R"({"type":"ping"})");
  MemorySource in(input);
  FailingSink out;
  // A failed write of the reply ends the loop with that write's error.
  auto st = run_message_loop(in, out, host_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Broken pipe (os error 32)");

  FailingSource bad;
  StringSink sink;
  // A failed read ends the loop too, passing the read error on unchanged.
  st = run_message_loop(bad, sink, host_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Input/output error (os error 5)");
}

}  // namespace
}  // namespace mir::host
