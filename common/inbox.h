// The browser inbox: the only channel between the messaging host and the main
// program. They never talk directly; they meet in files under the data home.
//
//   inbox/ID.EXT          picture bytes as the extension sent them (EXT "png"/"jpg")
//   inbox/ID.json         the job (InboxJob), pretty JSON, sorted keys, no final newline
//   inbox/STEM.result.json  the answer (InboxResult), compact JSON, sorted keys
//   inbox/failed/         pictures and jobs of failed jobs
//   app.alive             heartbeat: main program's time in ms; only its mtime counts
//
// ID is "<unix ms>-<host pid>"; STEM is a job file's name without ".json".
// Every file of the exchange is written as NAME.part and then renamed onto NAME,
// so nobody ever reads half a file: the host writes the picture, then the job;
// the main program writes STEM.result.json.part and renames it. Readers ignore
// ".part" names. The heartbeat alone is written in place (only its mtime is read).
//
// Host side: write picture, write job, test the heartbeat once, then look for the
// answer every 100 ms until 6 s later (fresh heartbeat) or just once (stale),
// delete the answer it read. Main side, per cycle: write the heartbeat, take the
// jobs (`list_jobs`, in path order), answer each (`write_answer`), then delete or
// retire its files (`retire_job`), and drop answers nobody read (`expire_answers`).
//
// Folders of the exchange are 0700, its files 0600: screenshots are private.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/result.h"

namespace mir::inbox {

inline constexpr std::string_view kInboxDir = "inbox";
inline constexpr std::string_view kFailedDir = "failed";
inline constexpr std::string_view kHeartbeatFile = "app.alive";
inline constexpr std::string_view kJobSuffix = ".json";
inline constexpr std::string_view kAnswerSuffix = ".result.json";
inline constexpr std::string_view kPartSuffix = ".part";

inline constexpr std::int64_t kHeartbeatFreshMs = 5'000;  // age in [0, 5 s) counts as running
inline constexpr std::int64_t kAnswerWaitMs = 6'000;      // host waits this long when running
inline constexpr std::int64_t kAnswerPollMs = 100;
inline constexpr std::int64_t kAnswerExpiryMs = 60'000;   // older answers are deleted

// A job holds a path and three short texts, an answer a path or an error text:
// anything larger is no file of the exchange.
inline constexpr std::uint64_t kMaxJobBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{1} << 20;

// What the host writes for one picture. Texts are already trimmed and cut.
struct InboxJob {
  std::string browser;
  std::uint64_t bytes = 0;
  std::string file;  // full path of the picture
  std::string id;
  std::string title;
  std::string url;
};

// The main program's answer to one job: exactly one of three forms.
struct InboxResult {
  enum class Kind { Added, Duplicate, Failed };
  Kind kind = Kind::Failed;
  std::string path;   // Added: the new shot's image path
  std::string error;  // Failed: the error text

  static InboxResult added(std::string path) { return {Kind::Added, std::move(path), {}}; }
  static InboxResult duplicate() { return {Kind::Duplicate, {}, {}}; }
  static InboxResult failed(std::string error) { return {Kind::Failed, {}, std::move(error)}; }
};

std::filesystem::path inbox_dir(const std::filesystem::path& data_home);
std::filesystem::path heartbeat_path(const std::filesystem::path& data_home);
std::filesystem::path answer_path(const std::filesystem::path& inbox, std::string_view stem);
std::string job_id(std::int64_t unix_ms, long pid);

// Hands out job ids of one process: a millisecond already used goes to the next
// one, so two shots in the same millisecond never share an id.
class JobIds {
 public:
  explicit JobIds(long pid) : pid_(pid) {}
  std::string next(std::int64_t now_unix_ms);

 private:
  long pid_;
  std::optional<std::int64_t> last_ms_;
};

std::string job_text(const InboxJob& job);        // pretty, sorted keys
std::string result_text(const InboxResult& res);  // compact, sorted keys

// "{message} (os error {n})", the form system failures take in the exchange.
std::string os_error_code_text(int errnum);

// Creates `dir` and its missing parents 0700; a folder that exists keeps its
// mode. `dir` itself must be a real folder, not a link to one: nothing of the
// exchange is ever written somewhere a planted link points.
Status make_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to `target` + ".part" (with `mode`) and renames it onto
// `target`. Whatever stands at the ".part" name is cleared away first
// (clear_away) and the file made anew. A failure removes the ".part" file it
// wrote.
Status write_via_part(const std::filesystem::path& target, std::string_view bytes,
                      unsigned mode = 0600);

// ---- host side ----

// True when app.alive was modified from 0 up to but not including 5 s ago.
bool app_is_running(const std::filesystem::path& data_home);

// The answer text, when STEM.result.json exists as a regular file (not a link)
// and reads whole as UTF-8.
std::optional<std::string> try_read_answer(const std::filesystem::path& inbox,
                                           std::string_view stem);

// ---- main-program side ----

// Rewrites app.alive with `unix_ms` in decimal, in place; a link or anything
// but a regular file there is never written through or waited on, but makes
// way (open_own_file). Creates no folder.
Status write_heartbeat(const std::filesystem::path& data_home, std::int64_t unix_ms);

// Job files in `inbox`, oldest first (by name: valid UTF-8, ends with ".json",
// not with ".result.json"; compared by character codes).
std::vector<std::filesystem::path> list_jobs(const std::filesystem::path& inbox);

// STEM of a job file path.
std::string job_stem(const std::filesystem::path& job_file);

// The job as JSON; a file that cannot be read or parsed gives an empty object,
// and so does anything but a regular file (a link, a FIFO) or one over
// kMaxJobBytes: it is refused at once, never waited on.
OrderedJson read_job(const std::filesystem::path& job_file);

// The entry a job's `file` names directly inside `inbox`, whatever it is or
// whether it exists: the job's own picture, which goes wherever the job goes.
std::optional<std::filesystem::path> named_picture(const std::filesystem::path& inbox,
                                                   const OrderedJson& job);

// The picture a job names, only when `file` is a string naming a regular file
// (not a link) directly inside `inbox`.
std::optional<std::filesystem::path> job_picture(const std::filesystem::path& inbox,
                                                 const OrderedJson& job);

// Writes STEM.result.json through its ".part" name.
Status write_answer(const std::filesystem::path& inbox, std::string_view stem,
                    const InboxResult& res);

// A failed job's entry that could not go into inbox/failed, and what became of
// it instead (clear_away), or why it stayed.
struct LeftOut {
  std::filesystem::path entry;
  ClearedEntry cleared;
  std::string error;  // not empty: it is still there
};

// After the answer: a done job's files are deleted; a failed job's job file and
// picture (when it has one in the inbox) move into inbox/failed, or, when they
// cannot (that is no folder of ours: a link, a file), are cleared away once:
// deleted, a folder moved aside in the inbox with its content. Entries are
// moved or deleted themselves: a link is never followed, a FIFO never opened.
// The entries that did not reach inbox/failed, for the caller's log.
std::vector<LeftOut> retire_job(const std::filesystem::path& inbox,
                                const std::filesystem::path& job_file,
                                const std::optional<std::filesystem::path>& picture, bool failed);

// Deletes answers (and leftover answer ".part" files) modified more than 60 s
// before `now_unix_ms`; a file dated in the future stays. Errors ignored.
void expire_answers(const std::filesystem::path& inbox, std::int64_t now_unix_ms);

}  // namespace mir::inbox
