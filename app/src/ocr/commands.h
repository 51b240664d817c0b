// The page's recognition and receipt commands. Each takes the library lock
// itself (none holds it while the engine runs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/state.h"
#include "library/views.h"
#include "ocr/engine.h"
#include "ocr/queue.h"

namespace mir {

class AppHandle;
class EventSink;
class Launcher;

inline constexpr const char* kNoEngine = "ERR:no_engine";
inline constexpr const char* kLogCreatedLine = "Журнал створено. Помилок розпізнавання поки не було.";

// The views of the shots with these ids, in the given order; unknown ids
// skipped, an id given twice gives its view twice. Lock held by the caller.
std::vector<ShotView> shot_views_of(const LibraryState& state, const std::vector<std::string>& ids);

// Queues the listed shots outside the trash (ocr 3, error cleared) in one
// transaction, emits ocr-progress and sets the wake flag. Views in library order.
Result<std::vector<ShotView>> recognize_shots(const SharedLibrary& library, EventSink& events, bool engine_present,
                                              const std::vector<std::string>& ids);

Result<OcrStatus> ocr_status(const SharedLibrary& library, bool engine_present);

// The installed codes among the supported ones, in their order; [] without an engine.
std::vector<std::string> ocr_langs(const std::optional<OcrEngine>& engine);

// Creates ocr.log with its first line when it is missing, then opens it with
// the desktop's default handler (a text editor).
Status open_ocr_log(Launcher& launcher);

// Recognises a rectangle (fractions of the picture) of the shot and puts the
// text on the clipboard when it is not empty. Nothing of the shot is stored.
Result<std::string> ocr_region(AppHandle& app, const SharedLibrary& library, const std::optional<OcrEngine>& engine,
                               const std::string& id, double x, double y, double w, double h);

// Receipts.
struct ReceiptsInfo {
  uint64_t guarded = 0;
  uint64_t waiting = 0;
  bool operator==(const ReceiptsInfo&) const = default;
};
OrderedJson receipts_info_json(const ReceiptsInfo& info);  // {"guarded","waiting"}

// Sets the user's receipt mark of the listed shots (trashed ones too) in one
// transaction; answers the views in the order of `ids`; logs one line.
Result<std::vector<ShotView>> set_receipt(const SharedLibrary& library, const std::vector<std::string>& ids,
                                          bool receipt);

// Receipts the protection keeps (not in the trash, not pinned, no folder, no
// tag, an effective receipt, protection on) and those of them whose keep time
// has already run out at `now`.
ReceiptsInfo receipts_info_of(const LibraryState& state, std::int64_t now);
Result<ReceiptsInfo> receipts_info(const SharedLibrary& library);

}  // namespace mir
