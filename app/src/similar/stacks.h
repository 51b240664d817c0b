// Similar stacks: near-identical shots grouped (grouping.h), each group ordered
// best first with the keeper in front, and the members that may go to the
// program's trash marked as removable copies. Nothing is cached: every call
// computes the stacks afresh from the shots, their fingerprints and the files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "image/fingerprint.h"
#include "library/shot_commands.h"
#include "library/state.h"

namespace mir {

struct SimilarStack {
  std::vector<std::string> ids;     // member order; the first is the keeper
  std::vector<std::string> copies;  // the removable copies, in member order
  std::uint64_t bytes = 0;          // their file sizes summed
  bool operator==(const SimilarStack&) const = default;
};

// What the stacks need of one shot, copied out of the library.
struct StackShot {
  std::string id;
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t ts = 0;
  std::uint64_t bytes = 0;
  bool is_protected = false;  // pinned, in a folder or tagged
  bool has_text = false;
  bool receipt = false;  // the user's mark, else the recognised one
  bool edit = false;     // a blurred copy (source "edit")
  bool trashed = false;
};

// The shots that may be stacked, in library order, with their fingerprints.
struct StackSnapshot {
  std::vector<StackShot> shots;
  std::vector<ImageFingerprint> fingerprints;
};

// Not in the trash, has a fingerprint, neither side 0.
bool is_stack_candidate(const LibraryState& state, const Record& r);
StackShot stack_shot(const Record& r);
// Copies the candidates; the only part that needs the library lock.
StackSnapshot snapshot_stack_candidates(const LibraryState& state);

// True when `a` goes before `b`: protected, then with text, then the larger
// area, then the newer.
bool stack_member_order(const StackShot& a, const StackShot& b);
bool is_removable_copy(const StackShot& s);

// Whether the image file at a path is there (its metadata can be read).
// `stacks_of` calls it from several threads at once.
using FileCheck = std::function<bool(const std::string& path)>;
bool image_file_exists(const std::string& path);

// The stacks of a snapshot, newest keeper first; a member is kept when
// `exists` answers true for its path.
std::vector<SimilarStack> stacks_of(const StackSnapshot& snapshot, const FileCheck& exists);
// Its two steps: the groups of candidate indexes (grouping.h), then the
// stacks made of them.
std::vector<std::vector<std::uint32_t>> stack_groups(const StackSnapshot& snapshot);
std::vector<SimilarStack> stacks_of_groups(const StackSnapshot& snapshot,
                                           const std::vector<std::vector<std::uint32_t>>& groups,
                                           const FileCheck& exists);
// The same with the files on disk, read from their folders' listings where
// many lie in one (member_files.h).
std::vector<SimilarStack> stacks_of(const StackSnapshot& snapshot);
// The same straight from the library (its lock held by the caller).
std::vector<SimilarStack> find_similar_stacks(const LibraryState& state);

// Command `similar_stacks`: the lock is held only while the candidates are
// copied; grouping and the look at the files run after it is released.
Result<std::vector<SimilarStack>> similar_stacks_task(const SharedLibrary& lib);
// The answer {groups, copies, bytes, stacks} as JSON text.
std::string similar_stacks_json(const std::vector<SimilarStack>& stacks);

// Command `remove_copies`: of the given ids, those that are removable copies
// now go to the program's trash in one transaction, all under one hold of the
// lock; answers their state before the change, for `restore_state`.
Result<std::vector<ShotState>> remove_copies(const SharedLibrary& lib,
                                             const std::vector<std::string>& ids);

}  // namespace mir
