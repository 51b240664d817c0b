/*
 * Finds the places a folder import offers and the image files inside them.
 * default_import_candidates lists screenshot-named folders found one level inside the picture
 * roots, then Pictures, Desktop and Downloads, each through add_import_candidate, which drops
 * non-UTF-8 paths, non-folders, folders inside the library and duplicates. scan_folder_images
 * walks one place, and scan_import_candidates counts and sizes the files the library does not hold
 * yet. The library lock is taken only to copy the library folder and to filter known paths, never
 * during a disk walk. The JSON helpers turn places and their stats to and from the objects the
 * page exchanges.
 */
#include "import/places.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/unicode.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// Folders under the profile; each is joined with every name in kDrivePictureFolders, giving 2 × 5
// = 10 extra roots.
constexpr std::array<std::string_view, 2> kDriveFolders = {"OneDrive", "OneDrive - Personal"};
constexpr std::array<std::string_view, 5> kDrivePictureFolders = {
    "Pictures", "Obrazy", "Зображення", "Изображения", "Imágenes"};
// Whole lower-cased folder names: a folder matches only when its full name equals one of them.
constexpr std::array<std::string_view, 12> kScreenshotFolders = {
    "screenshots",          "screen shots",     "zrzuty ekranu",   "знімки екрана",
    "снимки экрана",        "скріншоти",        "скриншоты",       "capturas de pantalla",
    "captures d'écran",     "bildschirmfotos",  "lightshot",       "sharex"};
// Substrings searched anywhere in a lower-cased file name, so a name such as "Snip_01.png" matches
// through "snip".
constexpr std::array<std::string_view, 14> kScreenshotWords = {
    "screenshot",   "screen shot", "zrzut ekranu",        "знімок екрана", "знімок екрану",
    "снимок экрана", "скріншот",   "скриншот",            "captura de pantalla",
    "pantallazo",   "capture d",   "bildschirmfoto",      "snip",          "screen_"};
// Compared against the extension without its dot, after lower-casing.
constexpr std::array<std::string_view, 5> kImageExtensions = {"png", "jpg", "jpeg", "webp", "bmp"};

// The path's parts as the comparisons see them: no empty part from a trailing
// separator, no "." part.
std::vector<std::string> parts(const fs::path& p) {
  // For "a/b/" the iteration yields "a", "b" and an empty part, which is skipped, so "a/b" and
  // "a/b/" give the same parts.
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

// Parts are compared as exact bytes; neither links nor ".." are resolved.
bool same_path(const fs::path& a, const fs::path& b) { return parts(a) == parts(b); }

bool is_directory_followed(const fs::path& p) {
  std::error_code ec;
  // Links are followed, and any error counts as not a folder.
  return fs::is_directory(p, ec);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Only A–Z change; bytes of other UTF-8 letters pass through untouched.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool is_screenshot_folder_name(std::string_view name) {
  const std::string lower = lower_full(name);
  return std::find(kScreenshotFolders.begin(), kScreenshotFolders.end(), lower) !=
         kScreenshotFolders.end();
}

bool is_screenshot_file_name(std::string_view name) {
  const std::string lower = lower_full(name);
  return std::any_of(kScreenshotWords.begin(), kScreenshotWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

bool has_image_extension(const fs::path& file) {
  const std::string ext = file.extension().native();
  // The extension keeps its dot, so fewer than 2 bytes means no extension; non-UTF-8 text never
  // reaches lower_full.
  if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
  std::string_view bare = std::string_view(ext).substr(1);
  // ASCII takes the cheap path: ".JPEG" becomes "jpeg" and is found.
  const std::string lower = is_ascii(bare) ? ascii_lower(bare) : lower_full(bare);
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), lower) !=
         kImageExtensions.end();
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = parts(path), f = parts(folder);
  // Folder "/a/b" holds "/a/b/c" because its parts are a prefix, but not "/a/bc", since whole
  // parts are compared, not text.
  return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

void add_import_candidate(const fs::path& library, std::vector<Place>& places, const fs::path& path,
                          std::string_view label, bool all_images) {
  // A path that is not UTF-8 could not be named again from its text.
  if (!is_valid_utf8(path.native())) return;
  if (!is_directory_followed(path) || lies_inside(path, library)) return;
  // Duplicates are found by parts, so the first label given to a folder is the one kept.
  for (const Place& p : places)
    if (same_path(p.path, path)) return;
  places.push_back(Place{path.string(), std::string(label), all_images});
}

std::vector<Place> default_import_candidates(const fs::path& library, const KnownFolders& folders) {
  // A root that does not exist only makes its iterator fail, and it is skipped.
  std::vector<fs::path> roots;
  if (folders.pictures) roots.push_back(*folders.pictures);
  if (folders.profile) {
    roots.push_back(*folders.profile / "Pictures");
    for (auto drive : kDriveFolders)
      for (auto pictures : kDrivePictureFolders) roots.push_back(*folders.profile / drive / pictures);
  }
  std::vector<Place> places;
  for (const fs::path& root : roots) {
    std::error_code ec;
    // The listing stops at the first iteration error, keeping what was found so far.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // Entries whose type cannot be read are skipped; links to folders count as folders.
      if (!it->is_directory(type_ec) || type_ec) continue;
      if (is_screenshot_folder_name(it->path().filename().native()))
        add_import_candidate(library, places, it->path(), kScreenshotsLabel, true);
    }
  }
  // Added after the screenshot folders: when Pictures is itself one of them, the earlier
  // all-images entry wins as a duplicate.
  if (folders.pictures) add_import_candidate(library, places, *folders.pictures, kPicturesLabel, false);
  if (folders.desktop) add_import_candidate(library, places, *folders.desktop, kDesktopLabel, false);
  if (folders.downloads)
    add_import_candidate(library, places, *folders.downloads, kDownloadsLabel, false);
  return places;
}

void scan_folder_images(const Place& place, std::vector<ImportFile>& out, const fs::path& library) {
  // An explicit stack of (folder, depth) instead of recursion; a folder's entries are all read
  // before the last pushed subfolder is popped.
  std::vector<std::pair<fs::path, int>> stack{{fs::path(place.path), 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    // Only all-images places go deeper: the place is depth 0, so folders at depths 1 and 2 are
    // read, and nothing below.
    const bool walk_subfolders = place.all_images && depth < kWalkDepth;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // Checked before each entry, so an `out` already full from earlier places gains nothing.
      if (out.size() >= kWalkLimit) return;
      const fs::path& entry = it->path();
      // Checked per entry so that a library folder lying inside a place is neither entered nor
      // listed.
      if (lies_inside(entry, library)) continue;
      std::error_code type_ec;
      // A type error counts as not a folder, and the entry is then judged as a file.
      if (it->is_directory(type_ec)) {
        if (walk_subfolders) stack.emplace_back(entry, depth + 1);
        continue;
      }
      if (!has_image_extension(entry)) continue;
      // Places that are not all-images keep only files whose names look like screenshots.
      if (!place.all_images && !is_screenshot_file_name(entry.filename().native())) continue;
      // A path that is not UTF-8 could not be stored as the shot's path.
      if (!is_valid_utf8(entry.native())) continue;
      out.push_back(ImportFile{entry, place.label});
    }
  }
}

bool is_known_path(const LibraryState& state, const fs::path& path) {
  return state.shots.has_path(path.native());
}

std::vector<PlaceStat> scan_import_candidates(const std::vector<Place>& places,
                                              const SharedLibrary& library) {
  // The lock is held only to copy the library folder and is released before the disk walk.
  fs::path library_dir;
  {
    auto guard = lock_library(library);
    if (!guard) return {};
    library_dir = (*guard)->library;
  }
  std::vector<PlaceStat> stats;
  for (const Place& place : places) {
    std::vector<ImportFile> files;
    scan_folder_images(place, files, library_dir);
    {
      // Re-locked for each place; a poisoned lock at any point returns no stats at all, even for
      // places already counted.
      auto guard = lock_library(library);
      if (!guard) return {};
      std::erase_if(files, [&](const ImportFile& f) { return is_known_path(**guard, f.path); });
    }
    PlaceStat stat{place, files.size(), 0};
    for (const ImportFile& f : files) {
      std::error_code ec;
      auto size = fs::file_size(f.path, ec);
      // A size that cannot be read adds no bytes, but the file still counts.
      if (!ec) stat.bytes += size;
    }
    stats.push_back(std::move(stat));
  }
  return stats;
}

Result<std::vector<Place>> import_places(const SharedLibrary& library, const KnownFolders& folders) {
  fs::path library_dir;
  {
    auto guard = lock_library(library);
    // Unlike the scans, a poisoned lock here is passed on as an error.
    if (!guard) return std::move(guard).take_error();
    library_dir = (*guard)->library;
  }
  return default_import_candidates(library_dir, folders);
}

std::vector<PlaceStat> import_preview_task(const SharedLibrary& library, const KnownFolders& folders) {
  auto places = import_places(library, folders);
  // A failure to list places shows as no stats.
  if (!places) return {};
  return scan_import_candidates(*places, library);
}

std::string folder_label(const std::string& path) {
  // The last part names the folder; a trailing separator or "." does not count,
  // and a root or ".." has no name.
  std::string last;
  // "/home/u/Shots/" gives "Shots"; "/" leaves "/" and "../.." leaves "..", so both return the
  // text as given.
  for (const auto& part : fs::path(path)) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    last = s;
  }
  if (last.empty() || last == "/" || last == "..") return path;
  return valid_utf8(last);
}

PlaceStat folder_preview_task(const std::string& path, const SharedLibrary& library) {
  // A chosen folder is walked as an all-images place, so its subfolders are read too.
  Place place{path, folder_label(path), true};
  auto stats = scan_import_candidates({place}, library);
  // Empty stats come only from a poisoned lock; the place is still answered with zero counts.
  if (stats.empty()) return PlaceStat{std::move(place), 0, 0};
  return std::move(stats.front());
}

OrderedJson place_json(const Place& p) {
  OrderedJson j = OrderedJson::object();
  j["path"] = p.path;
  j["label"] = p.label;
  j["all_images"] = p.all_images;
  return j;
}

OrderedJson place_stat_json(const PlaceStat& s) {
  OrderedJson j = place_json(s.place);
  // Count and bytes are added to the place's own object, after its three keys.
  j["count"] = s.count;
  j["bytes"] = s.bytes;
  return j;
}

Result<Place> read_place(const OrderedJson& v) {
  if (!v.is_object()) return err(fmt::format("invalid type: {}, expected struct Place", v.type_name()));
  // The pointer points into `v` and is valid only while `v` lives; a missing key gives an error
  // naming it.
  auto need = [&](const char* key) -> Result<const OrderedJson*> {
    auto it = v.find(key);
    if (it == v.end()) return err(fmt::format("missing field `{}`", key));
    return &*it;
  };
  Place p;
  auto path = need("path");
  if (!path) return std::move(path).take_error();
  auto path_text = json_string(**path);
  // Value errors are prefixed with the key, as "path: …".
  if (!path_text) return err("path: " + path_text.error());
  p.path = std::move(*path_text);
  auto label = need("label");
  if (!label) return std::move(label).take_error();
  auto label_text = json_string(**label);
  if (!label_text) return err("label: " + label_text.error());
  p.label = std::move(*label_text);
  auto all = need("all_images");
  if (!all) return std::move(all).take_error();
  auto all_flag = json_bool(**all);
  if (!all_flag) return err("all_images: " + all_flag.error());
  p.all_images = *all_flag;
  return p;
}

Result<std::vector<Place>> read_places(const OrderedJson& v) {
  if (!v.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", v.type_name()));
  std::vector<Place> out;
  for (const auto& e : v) {
    // The first bad element ends the read with its error; no partial list is returned.
    auto p = read_place(e);
    if (!p) return std::move(p).take_error();
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace mir
