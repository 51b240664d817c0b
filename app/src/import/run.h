// The import run: the image files found in a list of places become shots
// where they lie (nothing is copied or moved). One run at a time, on a thread
// of its own; reading, hashing, decoding, thumbnails and fingerprints run on
// all cores outside the library lock, while the files are added, announced
// ("shot-added", "import-progress") in walk order. "import-done" ends every
// run, whatever ends it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/fingerprint.h"
#include "import/places.h"
#include "library/state.h"

namespace mir {

class EventSink;

struct ImportCounts {
  std::uint64_t added = 0;
  std::uint64_t found = 0;
};

// What one file gives before it meets the library.
struct PreparedFile {
  std::string path;
  std::string label;
  std::string sha256;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  std::int64_t ts = 0;
  ImageFingerprint fingerprint;
};

// Whether a run is going (true from its start until just before "import-done").
bool import_running();

// Starts a run on a new thread unless one is going (then the request is
// dropped). False when dropped or when no thread could be started.
bool start_import(EventSink& events, SharedLibrary library, std::optional<std::vector<Place>> places,
                  KnownFolders folders);

// The run on the calling thread; `import_running` must have been set by the
// caller. Clears it and sends "import-done" however the run ends.
ImportCounts import_loop(EventSink& events, const SharedLibrary& library,
                         std::optional<std::vector<Place>> places, const KnownFolders& folders,
                         unsigned workers = 0);

// Read, hash, decode, thumbnail, file time and fingerprint; none when the file
// cannot be taken. A missing thumbnail is written only when `claim_thumbnail`
// (given the id) says this call is the first of the run to want it.
std::optional<PreparedFile> prepare_import_file(
    const ImportFile& file, const std::filesystem::path& thumbs,
    const std::function<bool(const std::string&)>& claim_thumbnail);

}  // namespace mir
