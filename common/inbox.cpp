#include "common/inbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/files.h"
#include "common/utf8.h"

namespace mir::inbox {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

Error os_err(int errnum) { return err(os_error_code_text(errnum)); }

// Writes `bytes` into the file just opened (or answers why it was not) with
// exactly `mode`.
Status write_opened(FileResult<UniqueFd> fd, std::string_view bytes, unsigned mode) {
  if (!fd) return fd.fault.kind == FileFault::Kind::System ? os_err(fd.fault.errnum) : err(fd.fault.text());
  // A file written in place keeps its old mode, and umask may narrow a new one.
  if (::fchmod(fd->get(), mode) != 0) return os_err(errno);
  if (int e = write_all_fd(fd->get(), bytes)) return os_err(e);
  if (int e = fd->close_now()) return os_err(e);
  return {};
}

// Opens `path` as `how` says (never through a link, never waiting on a FIFO,
// only a regular file) and writes `bytes` into it with exactly `mode`; `opened`
// tells whether it was opened (so a new file is ours to remove after a failure).
Status write_with_mode(const fs::path& path, std::string_view bytes, WriteOpen how, unsigned mode,
                       bool* opened = nullptr) {
  auto fd = open_for_writing(path, how, mode);
  if (fd && opened) *opened = true;
  return write_opened(std::move(fd), bytes, mode);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

fs::path inbox_dir(const fs::path& data_home) { return data_home / kInboxDir; }

fs::path heartbeat_path(const fs::path& data_home) { return data_home / kHeartbeatFile; }

fs::path answer_path(const fs::path& inbox, std::string_view stem) {
  std::string name(stem);
  name += kAnswerSuffix;
  return inbox / name;
}

std::string job_id(std::int64_t unix_ms, long pid) {
  return std::to_string(unix_ms) + "-" + std::to_string(pid);
}

std::string JobIds::next(std::int64_t now_unix_ms) {
  std::int64_t ms = now_unix_ms;
  if (last_ms_ && ms <= *last_ms_) ms = *last_ms_ + 1;
  last_ms_ = ms;
  return job_id(ms, pid_);
}

std::string job_text(const InboxJob& job) {
  Json j = Json::object();
  j["browser"] = job.browser;
  j["bytes"] = job.bytes;
  j["file"] = job.file;
  j["id"] = job.id;
  j["title"] = job.title;
  j["url"] = job.url;
  return dump_pretty(j);
}

std::string result_text(const InboxResult& res) {
  Json j = Json::object();
  switch (res.kind) {
    case InboxResult::Kind::Added:
      j["ok"] = true;
      j["path"] = res.path;
      break;
    case InboxResult::Kind::Duplicate:
      j["duplicate"] = true;
      j["ok"] = true;
      break;
    case InboxResult::Kind::Failed:
      j["error"] = res.error;
      j["ok"] = false;
      break;
  }
  return dump_compact(j);
}

std::string os_error_code_text(int errnum) {
  return os_error_text(errnum) + " (os error " + std::to_string(errnum) + ")";
}

Status make_private_dir(const fs::path& dir) {
  if (dir.empty()) return err(os_error_code_text(ENOENT));
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return os_err(errno);
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return os_err(errno);
  if (S_ISLNK(st.st_mode)) return os_err(ELOOP);
  if (!S_ISDIR(st.st_mode)) return os_err(ENOTDIR);
  return {};
}

Status write_via_part(const fs::path& target, std::string_view bytes, unsigned mode) {
  fs::path part = target;
  part += kPartSuffix;
  // A ".part" file a killed writer left, or anything planted under its name,
  // makes way: the file is made anew.
  if (auto cleared = clear_away(part); !cleared) return std::move(cleared).take_error();
  bool opened = false;
  Status st = write_with_mode(part, bytes, WriteOpen::New, mode, &opened);
  if (st && std::rename(part.c_str(), target.c_str()) != 0) st = os_err(errno);
  // A failed write (a full disk) takes its ".part" file along.
  if (!st && opened) ::unlink(part.c_str());
  return st;
}

bool app_is_running(const fs::path& data_home) {
  struct stat st{};
  // Only the program's own file counts, never what a link at its name leads to.
  if (::lstat(heartbeat_path(data_home).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::int64_t age = now_ns() - mtime_ns(st);
  return age >= 0 && age < kHeartbeatFreshMs * kNsPerMs;
}

std::optional<std::string> try_read_answer(const fs::path& inbox, std::string_view stem) {
  auto text = read_file(answer_path(inbox, stem), kMaxAnswerBytes, Links::Refuse);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(text).value();
}

// Whatever else holds its name makes way, or the host would take the program
// for gone in every session.
Status write_heartbeat(const fs::path& data_home, std::int64_t unix_ms) {
  return write_opened(open_own_file(heartbeat_path(data_home), WriteOpen::Replace, 0600),
                      std::to_string(unix_ms), 0600);
}

std::vector<fs::path> list_jobs(const fs::path& inbox) {
  std::vector<fs::path> jobs;
  std::error_code ec;
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !ends_with(name, kJobSuffix) || ends_with(name, kAnswerSuffix))
      continue;
    jobs.push_back(it->path());
  }
  // Same folder, so comparing the names byte by byte orders them by code point.
  std::sort(jobs.begin(), jobs.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return jobs;
}

std::string job_stem(const fs::path& job_file) {
  std::string name = job_file.filename().string();
  if (ends_with(name, kJobSuffix)) name.resize(name.size() - kJobSuffix.size());
  return name;
}

OrderedJson read_job(const fs::path& job_file) {
  auto text = read_file(job_file, kMaxJobBytes, Links::Refuse);
  if (!text) return OrderedJson::object();
  auto parsed = parse_json_strict(*text);
  if (!parsed) return OrderedJson::object();
  return std::move(parsed).value();
}

std::optional<fs::path> named_picture(const fs::path& inbox, const OrderedJson& job) {
  if (!job.is_object()) return std::nullopt;
  auto it = job.find("file");
  if (it == job.end() || !it->is_string()) return std::nullopt;
  fs::path file(it->get<std::string>());
  if (!file.has_filename() || file.parent_path() != inbox) return std::nullopt;
  // "inbox/." and "inbox/.." name folders, not entries of the inbox.
  if (file.filename() == "." || file.filename() == "..") return std::nullopt;
  return file;
}

std::optional<fs::path> job_picture(const fs::path& inbox, const OrderedJson& job) {
  auto file = named_picture(inbox, job);
  struct stat st{};
  if (!file || ::lstat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

Status write_answer(const fs::path& inbox, std::string_view stem, const InboxResult& res) {
  return write_via_part(answer_path(inbox, stem), result_text(res));
}

std::vector<LeftOut> retire_job(const fs::path& inbox, const fs::path& job_file,
                                const std::optional<fs::path>& picture, bool failed) {
  std::vector<LeftOut> left;
  if (!failed) {
    if (picture) ::unlink(picture->c_str());
    ::unlink(job_file.c_str());
    return left;
  }
  fs::path failed_dir = inbox / kFailedDir;
  (void)make_private_dir(failed_dir);
  // Opened without following a link planted in its place, so nothing is moved
  // out of the inbox through it.
  UniqueFd dir(::open(failed_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto set_aside = [&](const fs::path& file) {
    if (dir.get() >= 0 &&
        ::renameat(AT_FDCWD, file.c_str(), dir.get(), file.filename().c_str()) == 0)
      return;
    // A job left in the inbox would be taken and answered again every cycle:
    // it goes now, a folder under another name with what it holds.
    auto cleared = clear_away(file);
    left.push_back(cleared ? LeftOut{file, std::move(cleared).value(), {}}
                           : LeftOut{file, {}, cleared.error()});
  };
  if (picture) set_aside(*picture);
  set_aside(job_file);
  return left;
}

void expire_answers(const fs::path& inbox, std::int64_t now_unix_ms) {
  std::string stale_part(kAnswerSuffix);
  stale_part += kPartSuffix;
  const std::int64_t now = now_unix_ms * kNsPerMs;
  std::error_code ec;
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ends_with(name, kAnswerSuffix) && !ends_with(name, stale_part)) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (now - mtime_ns(st) > kAnswerExpiryMs * kNsPerMs) ::unlink(it->path().c_str());
  }
}

}  // namespace mir::inbox
