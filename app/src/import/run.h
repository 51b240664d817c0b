// The import run: the image files found in a list of places become shots
// where they lie (nothing is copied or moved). One run at a time, on a thread
// of its own; reading, hashing, decoding, thumbnails and fingerprints run on
// all cores outside the library lock, while the files are added, announced
// ("shot-added", "import-progress") in walk order. "import-done" ends every
// run, whatever ends it, and says why files were left out when some were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "image/fingerprint.h"
#include "import/places.h"
#include "library/state.h"

namespace mir {

class EventSink;

// Why a file was not taken.
struct ImportFailure {
  enum class Kind {
    Read,     // the file could not be read
    Picture,  // it is not a picture this program reads
    Store,    // the library could not store it (its thumbnail or its row): a full disk
  };
  Kind kind = Kind::Read;
  std::string file;    // the file's path
  std::string detail;  // the system's or the decoder's text
};

// The reason as "import-done" carries it, in the form of the page's error codes:
// "ERR:import_store|<system text>", "ERR:import_read|<name>: <system text>",
// "ERR:import_picture|<name>". The page words our own reasons in the user's
// language and shows the system's text as it came.
std::string import_failure_code(const ImportFailure& f);

struct ImportCounts {
  std::uint64_t added = 0;
  std::uint64_t found = 0;
  // The run's first failure, except that the library failing to store a file
  // outranks a file that could not be read: it is the one the user must act on.
  std::optional<ImportFailure> failure;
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
  bool wrote_thumbnail = false;  // this run made it: it goes again if the shot is not added
};

using PreparedOrFailure = std::variant<PreparedFile, ImportFailure>;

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

// Read, hash, decode, thumbnail, file time and fingerprint, or why the file
// cannot be taken. A missing thumbnail is written only when `claim_thumbnail`
// (given the id) says this call is the first of the run to want it.
PreparedOrFailure prepare_import_file(
    const ImportFile& file, const std::filesystem::path& thumbs,
    const std::function<bool(const std::string&)>& claim_thumbnail);

}  // namespace mir
