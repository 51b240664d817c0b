// New pictures enter the library here: PNG file, thumbnail, fingerprint, rules,
// row and links, then the record in memory. The caller emits "shot-added" with
// the answered view once no lock is held. An add that is cut short (a kill, a
// power cut) leaves a complete shot or nothing: see `finish_interrupted_adds`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "image/fingerprint.h"
#include "library/state.h"
#include "library/views.h"

namespace mir {

struct AddShotResult {
  enum class Kind { Added, Duplicate, Failed } kind = Kind::Failed;
  std::optional<ShotView> view;  // Added
  std::string error;             // Failed
};

inline constexpr std::string_view kDamagedImage = "пошкоджене зображення";

std::string hex_lower(std::span<const std::uint8_t> bytes);

// Row and links in one transaction, then digest, path and record join the state.
Result<ShotView> add_record(LibraryState& state, Record record);

// One transaction; the map changes only after COMMIT.
Status store_fingerprints(LibraryState& state,
                          const std::vector<std::pair<std::string, ImageFingerprint>>& items);

// RGBA pixels, row after row from the top; a longer buffer is accepted (its
// surplus takes part in the digest only). The caller holds the library lock
// for the whole call.
AddShotResult add_shot(LibraryState& state, std::uint32_t width, std::uint32_t height,
                       std::vector<std::uint8_t> pixels, std::string app, std::string source,
                       std::optional<std::string> title);

// The same, taking the lock itself: it is released while the picture is encoded
// (the longest part by far), so commands do not wait for the encoder. The test
// for a duplicate is made again once the lock is taken back. The intake threads
// add their shots this way.
AddShotResult add_shot(const SharedLibrary& lib, std::uint32_t width, std::uint32_t height,
                       std::vector<std::uint8_t> pixels, std::string app, std::string source,
                       std::optional<std::string> title);

// At start, before the library is shared: a shot whose row was committed but
// whose file had not yet taken its name gets it; the ".part" files of adds that
// never committed are removed. Only names this program gives its pictures are
// touched.
void finish_interrupted_adds(LibraryState& state);

}  // namespace mir
