// New pictures enter the library here: PNG file, thumbnail, fingerprint, rules,
// row and links, then the record in memory. The caller holds the library lock and
// emits "shot-added" with the answered view after releasing it.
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
// surplus takes part in the digest only).
AddShotResult add_shot(LibraryState& state, std::uint32_t width, std::uint32_t height,
                       std::vector<std::uint8_t> pixels, std::string app, std::string source,
                       std::optional<std::string> title);

}  // namespace mir
