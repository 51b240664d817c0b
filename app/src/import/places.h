// What the folder import looks at: the default places (screenshot folders in
// the picture folders, then Pictures, Desktop and Downloads), the walk that
// finds image files in one place, and the counts the page is shown first.
//
// Paths are compared exactly (Linux paths are case-sensitive); folder and file
// names are matched against the name tables lower-cased.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "import/known_folders.h"
#include "library/state.h"

namespace mir {

struct Place {
  std::string path;
  std::string label;  // also the `app` of the shots imported from it
  bool all_images = false;
  bool operator==(const Place&) const = default;
};

struct PlaceStat {
  Place place;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

struct ImportFile {
  std::filesystem::path path;
  std::string label;
};

inline constexpr std::size_t kWalkLimit = 5000;
inline constexpr int kWalkDepth = 2;
inline constexpr std::string_view kScreenshotsLabel = "Знімки екрана";
inline constexpr std::string_view kPicturesLabel = "Зображення";
inline constexpr std::string_view kDesktopLabel = "Робочий стіл";
inline constexpr std::string_view kDownloadsLabel = "Завантаження";

bool is_screenshot_folder_name(std::string_view name);
bool is_screenshot_file_name(std::string_view name);
bool has_image_extension(const std::filesystem::path& file);

// True when `path` is `folder` or lies below it (compared by components).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Appends the place when the path is an existing folder (links followed),
// outside the library folder and not listed yet.
void add_import_candidate(const std::filesystem::path& library, std::vector<Place>& places,
                          const std::filesystem::path& path, std::string_view label,
                          bool all_images);

std::vector<Place> default_import_candidates(const std::filesystem::path& library,
                                             const KnownFolders& folders);

// The image files of one place, in walk order, appended to `out` until it holds
// kWalkLimit files. Never enters the library folder.
void scan_folder_images(const Place& place, std::vector<ImportFile>& out,
                        const std::filesystem::path& library);

// The caller holds the library lock.
bool is_known_path(const LibraryState& state, const std::filesystem::path& path);

// Each place walked on its own, files the library has left out, sizes summed.
// A poisoned lock finds nothing.
std::vector<PlaceStat> scan_import_candidates(const std::vector<Place>& places,
                                              const SharedLibrary& library);

// The three page commands' work.
Result<std::vector<Place>> import_places(const SharedLibrary& library, const KnownFolders& folders);
std::vector<PlaceStat> import_preview_task(const SharedLibrary& library, const KnownFolders& folders);
PlaceStat folder_preview_task(const std::string& path, const SharedLibrary& library);

// The label of a chosen folder: its last name, else the text as given.
std::string folder_label(const std::string& path);

OrderedJson place_json(const Place& p);
OrderedJson place_stat_json(const PlaceStat& s);
// A `Place` object as the page sends it: all three keys, others ignored.
Result<Place> read_place(const OrderedJson& v);
Result<std::vector<Place>> read_places(const OrderedJson& v);

}  // namespace mir
