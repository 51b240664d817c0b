#include "browser/inbox_reader.h"

#include <exception>
#include <fmt/format.h>
#include <string>
#include <thread>

#include "browser/registration.h"
#include "common/data_home.h"
#include "common/files.h"
#include "common/time.h"
#include "common/unicode.h"
#include "image/decode.h"
#include "library/add_shot.h"
#include "library/paths.h"
#include "library/recognition_wake.h"
#include "platform/app_handle.h"
#include "platform/event_sink.h"
#include "util/release.h"

namespace mir {
namespace fs = std::filesystem;
using inbox::InboxResult;

namespace {

// The trimmed text of a string member; none when missing, not a string or blank.
std::optional<std::string> trimmed_member(const OrderedJson& job, const char* key) {
  if (!job.is_object()) return std::nullopt;
  auto it = job.find(key);
  if (it == job.end() || !it->is_string()) return std::nullopt;
  std::string text = trim_white(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

// Adds the job's picture; `out.picture` is set as soon as the job names one.
InboxResult add_job_picture(const fs::path& inbox, const OrderedJson& job,
                            const SharedLibrary& library, JobOutcome& out) {
  auto file = inbox::named_picture(inbox, job);
  if (!file) return InboxResult::failed(std::string(kNoPicture));
  // Whatever stands under the job's name leaves the inbox with the job, a link
  // or a FIFO too: retiring moves the entry itself.
  out.picture = *file;

  // Never through a link, never anything but a regular file: the host writes
  // plain files, and whoever else can write into the inbox must not make us read
  // some other file.
  auto read = read_regular_file(*file, kMaxImageFileBytes, Links::Refuse);
  using Fault = FileFault::Kind;
  if (!read && (read.fault.kind == Fault::NotRegular || read.fault.kind == Fault::Link))
    return InboxResult::failed(std::string(kNoPicture));
  if (!read && read.fault.kind == Fault::System)
    return InboxResult::failed(inbox::os_error_code_text(read.fault.errnum));
  if (!read) return InboxResult::failed(std::string(kUnreadablePicture) + read.fault.text());
  auto picture = decode_image(std::string_view(read->bytes));
  release(read->bytes);
  if (!picture) return InboxResult::failed(std::string(kUnreadablePicture) + picture.error());

  std::optional<std::string> title = trimmed_member(job, "title");
  std::string app = trimmed_member(job, "browser").value_or(std::string(kBrowserApp));
  // Takes the lock itself and encodes without it.
  AddShotResult added = add_shot(library, picture->width, picture->height, std::move(picture->pixels),
                                 std::move(app), "browser", std::move(title));
  switch (added.kind) {
    case AddShotResult::Kind::Added:
      out.added = std::move(added.view);
      return InboxResult::added(out.added->path);
    case AddShotResult::Kind::Duplicate:
      return InboxResult::duplicate();
    case AddShotResult::Kind::Failed:
      break;
  }
  return InboxResult::failed(std::move(added.error));
}

// Why a failed job's entry is not in inbox/failed, and where it went.
std::string left_out_log_line(const inbox::LeftOut& left) {
  const std::string head = fmt::format("Вхідні: {} не перенесено до {}", left.entry.string(),
                                       inbox::kFailedDir);
  if (!left.error.empty()) return fmt::format("{}, і воно лишилося: {}", head, left.error);
  if (left.cleared.kind == ClearedEntry::Kind::MovedAside)
    return fmt::format("{}, відкладено: {}", head, left.cleared.aside.string());
  return fmt::format("{}, видалено", head);
}

}  // namespace

JobOutcome take_job(const fs::path& inbox, const fs::path& job_file, const SharedLibrary& library) {
  JobOutcome out;
  try {
    out.answer = add_job_picture(inbox, inbox::read_job(job_file), library, out);
  } catch (const std::exception& e) {
    // Answered and retired like any failed job, so it is not retried every cycle.
    out.added.reset();
    out.answer = InboxResult::failed(e.what());
  }
  return out;
}

std::vector<ShotView> inbox_cycle(const fs::path& data_home, const SharedLibrary& library) {
  (void)inbox::write_heartbeat(data_home, now_ms());
  const fs::path inbox = inbox::inbox_dir(data_home);
  std::vector<ShotView> added;
  for (const fs::path& job_file : inbox::list_jobs(inbox)) {
    JobOutcome o = take_job(inbox, job_file, library);
    (void)inbox::write_answer(inbox, inbox::job_stem(job_file), o.answer);
    for (const inbox::LeftOut& left :
         inbox::retire_job(inbox, job_file, o.picture, o.answer.kind == InboxResult::Kind::Failed))
      append_ocr_log(left_out_log_line(left));
    if (o.added) added.push_back(std::move(*o.added));
  }
  inbox::expire_answers(inbox, now_ms());
  return added;
}

void announce_shots(EventSink& events, const std::vector<ShotView>& shots) {
  for (const ShotView& v : shots) {
    (void)emit_shot_event(events, "shot-added", v);
    set_ocr_wake();
  }
}

void browser_inbox_loop(AppHandle& app, std::optional<fs::path> resources, SharedLibrary library) {
  const fs::path home = data_home_dir();
  (void)inbox::make_private_dir(inbox::inbox_dir(home));
  try {
    append_ocr_log(registration_log_line(register_browser_host(resources)));
  } catch (const std::exception& e) {
    append_ocr_log(registration_log_line(err(e.what())));
  }
  for (;;) {
    std::vector<ShotView> added;
    try {
      added = inbox_cycle(home, library);
    } catch (const std::exception&) {
      // The next cycle tries again; a job that failed is already answered.
    }
    announce_shots(app.events(), added);
    std::this_thread::sleep_for(kInboxRest);
  }
}

}  // namespace mir
