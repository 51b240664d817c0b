/*
 * Makes unexpected entries at a path a program writes by, and checks them afterwards. The entries
 * are a link to a regular file or to a character device in the test's own folder, a FIFO, or a
 * non-empty folder. plant builds one, or returns why it cannot. kept_as_planted confirms the
 * link's target kept its bytes, kind and mode, or that the folder's file survives in place or
 * moved aside.
 */
#include "support/planted.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "support/temp_dir.h"

namespace mir::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOutsideFile = "outside.txt";
constexpr const char* kOutsideText = "the user's own";
constexpr const char* kDevice = "device";
constexpr const char* kInsideFile = "inside.txt";
constexpr unsigned kOutsideMode = 0644;
// The numbers of the null device: a write that got through would vanish, and
// the node's mode is what tells.
const dev_t kDeviceNumbers = makedev(1, 3);

// Appends the suffix to the whole name, so "answer.json" becomes "answer.json.not-a-file".
fs::path aside_of(const fs::path& at) { return fs::path(at.native() + ".not-a-file"); }

}  // namespace

const char* planted_name(Planted p) {
  switch (p) {
    case Planted::LinkToFile: return "link to a file elsewhere";
    case Planted::LinkToDevice: return "link to a device node";
    case Planted::Fifo: return "FIFO";
    case Planted::Folder: return "folder";
  }
  return "";
}

std::string plant(Planted p, const fs::path& at, const fs::path& outside) {
  fs::create_directories(outside);
  switch (p) {
    case Planted::LinkToFile:
      write_text(outside / kOutsideFile, kOutsideText);
      // Sets the mode explicitly, since the umask may have narrowed it, so the later check
      // compares against a known value.
      fs::permissions(outside / kOutsideFile, fs::perms(kOutsideMode));
      fs::create_symlink(outside / kOutsideFile, at);
      return {};
    case Planted::LinkToDevice:
      // Making a device node generally needs privilege, so a failure here is reported as a reason
      // to skip.
      if (::mknod((outside / kDevice).c_str(), S_IFCHR | kOutsideMode, kDeviceNumbers) != 0)
        return std::string("no device node of the test's own can be made here: ") + std::strerror(errno);
      ::chmod((outside / kDevice).c_str(), kOutsideMode);  // the umask aside
      fs::create_symlink(outside / kDevice, at);
      return {};
    case Planted::Fifo:
      // The FIFO stands at `at` itself; nothing is made outside, and kept_as_planted checks
      // nothing for it.
      if (::mkfifo(at.c_str(), 0600) != 0) return std::string("mkfifo: ") + std::strerror(errno);
      return {};
    case Planted::Folder:
      fs::create_directories(at);
      write_text(at / kInsideFile, kOutsideText);
      return {};
  }
  return {};
}

::testing::AssertionResult kept_as_planted(Planted p, const fs::path& at, const fs::path& outside) {
  std::error_code ec;
  struct stat st{};
  switch (p) {
    case Planted::LinkToFile:
      // Uses lstat, so a link put in place of the file elsewhere counts as the file being gone.
      if (::lstat((outside / kOutsideFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ::testing::AssertionFailure() << "the file elsewhere is gone";
      if (read_text(outside / kOutsideFile) != kOutsideText)
        return ::testing::AssertionFailure() << "the file elsewhere was written";
      // The mask keeps permission, setuid, setgid and sticky bits: 0644 passes, a change to 0600
      // fails.
      if ((st.st_mode & 07777) != kOutsideMode)
        return ::testing::AssertionFailure() << "the file elsewhere is now " << std::oct << (st.st_mode & 07777);
      break;
    case Planted::LinkToDevice:
      if (::lstat((outside / kDevice).c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != kDeviceNumbers)
        return ::testing::AssertionFailure() << "the device node is gone or changed";
      if ((st.st_mode & 07777) != kOutsideMode)
        return ::testing::AssertionFailure() << "the device node is now " << std::oct << (st.st_mode & 07777);
      break;
    case Planted::Fifo:
      break;
    case Planted::Folder: {
      // Uses symlink_status, so a link to a folder at `at` does not count; otherwise the content
      // is sought at the aside name.
      const fs::path folder = fs::is_directory(fs::symlink_status(at, ec)) ? at : aside_of(at);
      if (!fs::is_regular_file(folder / kInsideFile, ec) || read_text(folder / kInsideFile) != kOutsideText)
        return ::testing::AssertionFailure() << "the folder's content is not at " << folder;
      break;
    }
  }
  return ::testing::AssertionSuccess();
}

bool planted(Planted p, const fs::path& at, const fs::path& outside) {
  const std::string why = plant(p, at, outside);
  // The reason goes to standard output; true means the entry was made.
  if (!why.empty()) std::cout << "skipped (" << planted_name(p) << "): " << why << "\n";
  return why.empty();
}

}  // namespace mir::test
