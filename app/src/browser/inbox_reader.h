// The program's side of the browser inbox: the thread "browser" registers the
// helper once, then every 700 ms rewrites the heartbeat, takes the helper's
// jobs as shots of source "browser", answers each, retires its files, drops
// answers nobody read, and announces the new shots. The exchange's files and
// rules are common/inbox.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/inbox.h"
#include "library/state.h"
#include "library/views.h"

namespace mir {

class AppHandle;
class EventSink;

inline constexpr std::string_view kNoPicture = "у завданні немає картинки";
inline constexpr std::string_view kUnreadablePicture = "не вдалося прочитати картинку: ";
inline constexpr std::string_view kBrowserApp = "Браузер";
inline constexpr std::chrono::milliseconds kInboxRest{700};

struct JobOutcome {
  inbox::InboxResult answer;
  std::optional<std::filesystem::path> picture;  // the job's picture, when it named one in the inbox
  std::optional<ShotView> added;
};

// Reads one job and adds its picture; writes nothing to the inbox.
JobOutcome take_job(const std::filesystem::path& inbox, const std::filesystem::path& job_file,
                    const SharedLibrary& library);

// One cycle without its rest: heartbeat, every job in path order (answered,
// then retired), answer expiry. The new shots, in the order they were added.
std::vector<ShotView> inbox_cycle(const std::filesystem::path& data_home,
                                  const SharedLibrary& library);

// "shot-added" for each, then the recognition queue's wake flag.
void announce_shots(EventSink& events, const std::vector<ShotView>& shots);

// The thread's body: registration, then cycles for the life of the process.
[[noreturn]] void browser_inbox_loop(AppHandle& app,
                                     std::optional<std::filesystem::path> resources,
                                     SharedLibrary library);

}  // namespace mir
