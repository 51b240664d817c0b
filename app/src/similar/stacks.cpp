/*
 * Builds the similar stacks from a copy of the library's candidate shots, taken under the library
 * lock. The grouping gets the fingerprints and aspect ratios, and each group keeps only the
 * members whose image file a look finds. Each group is then ordered keeper first and its removable
 * copies and their bytes are marked. remove_copies computes the stacks again under the lock before
 * anything goes to the trash.
 */
#include "similar/stacks.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "common/json_out.h"
#include "common/time.h"
#include "library/paths.h"
#include "library/views.h"
#include "similar/grouping.h"
#include "similar/member_files.h"
#include "util/shared_work.h"

namespace mir {

namespace {

// The stored fingerprint of a stack candidate; null for any other shot.
const Fingerprint* candidate_fingerprint(const LibraryState& state, const Record& r) {
  // A shot with a zero side is left out, so the width-over-height ratio that stack_groups computes
  // never divides by zero.
  if (r.trashed || r.width == 0 || r.height == 0) return nullptr;
  return state.fingerprints.find(r.id);
}

}  // namespace

bool is_stack_candidate(const LibraryState& state, const Record& r) {
  return candidate_fingerprint(state, r) != nullptr;
}

StackShot stack_shot(const Record& r) {
  StackShot s;
  s.id = r.id;
  s.path = r.path;
  s.width = r.width;
  s.height = r.height;
  s.ts = r.ts;
  s.bytes = r.bytes;
  s.is_protected = is_protected(r);
  s.has_text = r.has_text;
  s.receipt = effective_receipt(r);
  s.edit = r.source == "edit";
  s.trashed = r.trashed.has_value();
  return s;
}

StackSnapshot snapshot_stack_candidates(const LibraryState& state) {
  // Taken under the lock, so shared out among a few threads (they only read
  // the state, and are joined before this returns): slices of the shots, each
  // into a part of its own, the parts then put together in library order.
  constexpr std::size_t kShotsPerTask = 4096;
  const std::size_t n = state.shots.size();
  // One part per slice of up to kShotsPerTask shots, rounded up: 10000 shots make 3 parts, the
  // last holding 1808 shots, and no shots make no parts and no tasks.
  std::vector<StackSnapshot> parts((n + kShotsPerTask - 1) / kShotsPerTask);
  share_out(static_cast<unsigned>(parts.size()), worker_count(kStackSideWorkers), "stack-snapshot", [&](unsigned task, unsigned) {
    StackSnapshot& part = parts[task];
    for (std::size_t i = task * kShotsPerTask; i < std::min(n, (task + 1) * kShotsPerTask); ++i) {
      const Record& r = state.shots[i];
      const Fingerprint* fp = candidate_fingerprint(state, r);
      if (!fp) continue;
      part.shots.push_back(stack_shot(r));
      // A stored fingerprint that does not decode is replaced by a default ImageFingerprint
      // instead of being skipped, so shots[i] and fingerprints[i] always belong to the same shot.
      part.fingerprints.push_back(fingerprint_from_bytes(*fp).value_or(ImageFingerprint{}));
    }
  });
  StackSnapshot snap;
  snap.shots.reserve(state.fingerprints.size());
  snap.fingerprints.reserve(state.fingerprints.size());
  // Parts are joined in task order, not in the order the workers finished, which keeps library
  // order.
  for (auto& part : parts) {
    std::move(part.shots.begin(), part.shots.end(), std::back_inserter(snap.shots));
    snap.fingerprints.insert(snap.fingerprints.end(), part.fingerprints.begin(), part.fingerprints.end());
  }
  return snap;
}

// Each rule decides only when the two shots differ, so equal shots compare false both ways. The
// area is taken in 64 bits because two 32-bit sides can overflow 32 bits. Example: of two
// unprotected shots without text, 1920×1080 (2073600) goes before 1280×720 (921600).
bool stack_member_order(const StackShot& a, const StackShot& b) {
  if (a.is_protected != b.is_protected) return a.is_protected;
  if (a.has_text != b.has_text) return a.has_text;
  const std::uint64_t area_a = std::uint64_t{a.width} * a.height;
  const std::uint64_t area_b = std::uint64_t{b.width} * b.height;
  if (area_a != area_b) return area_a > area_b;
  return a.ts > b.ts;
}

bool is_removable_copy(const StackShot& s) {
  return !s.is_protected && !s.receipt && !s.edit && !s.trashed;
}

bool image_file_exists(const std::string& path) {
  // Any stat failure, such as a missing file or a folder that cannot be searched, answers false.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::vector<std::uint32_t>> stack_groups(const StackSnapshot& snap) {
  std::vector<float> ratios(snap.shots.size());
  for (std::size_t i = 0; i < ratios.size(); ++i)
    ratios[i] = static_cast<float>(snap.shots[i].width) / static_cast<float>(snap.shots[i].height);
  return similar_groups(snap.fingerprints, ratios);
}

std::vector<SimilarStack> stacks_of_groups(const StackSnapshot& snap, const std::vector<std::vector<std::uint32_t>>& groups,
                                           const FileCheck& exists) {
  // Which members' files are there: one look per member (a system call each,
  // and there are many), shared out among a few threads. there[first[g] + k]
  // answers for member k of group g.
  std::vector<std::uint32_t> first(groups.size() + 1, 0), member;
  // Prefix sums of the group sizes: groups of sizes 3 and 2 give first {0, 3, 5}, and member holds
  // the five shot indexes in group order.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    first[g + 1] = first[g] + static_cast<std::uint32_t>(groups[g].size());
    member.insert(member.end(), groups[g].begin(), groups[g].end());
  }
  // The flags are char rather than bool because vector<bool> packs bits, and workers writing
  // neighbouring members would then write the same byte.
  std::vector<char> there(member.size());
  constexpr std::size_t kLooksPerTask = 256;
  share_out(static_cast<unsigned>((member.size() + kLooksPerTask - 1) / kLooksPerTask), worker_count(kStackSideWorkers), "stack-files",
            [&](unsigned task, unsigned) {
              const std::size_t from = task * kLooksPerTask, to = std::min(from + kLooksPerTask, member.size());
              // exists is called from several workers at once; each task writes only its own range
              // of there.
              for (std::size_t m = from; m < to; ++m) there[m] = exists(snap.shots[member[m]].path);
            });

  struct Built {
    std::int64_t keeper_ts;
    SimilarStack stack;
  };
  std::vector<Built> built;
  std::vector<const StackShot*> members;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    members.clear();
    for (std::size_t k = 0; k < groups[g].size(); ++k) {
      if (there[first[g] + k]) members.push_back(&snap.shots[groups[g][k]]);
    }
    // A group with fewer than two members whose files are there makes no stack.
    if (members.size() < 2) continue;
    std::stable_sort(members.begin(), members.end(),
                     [](const StackShot* a, const StackShot* b) { return stack_member_order(*a, *b); });
    Built b{members.front()->ts, {}};
    for (std::size_t k = 0; k < members.size(); ++k) {
      b.stack.ids.push_back(members[k]->id);
      // The keeper, at k = 0, is never a copy even when it is removable; bytes sums only the
      // copies' sizes.
      if (k > 0 && is_removable_copy(*members[k])) {
        b.stack.copies.push_back(members[k]->id);
        b.stack.bytes += members[k]->bytes;
      }
    }
    built.push_back(std::move(b));
  }
  // Newest keeper first; because the sort is stable, stacks with the same keeper time stay in
  // group order.
  std::stable_sort(built.begin(), built.end(),
                   [](const Built& a, const Built& b) { return a.keeper_ts > b.keeper_ts; });
  std::vector<SimilarStack> out;
  out.reserve(built.size());
  for (auto& b : built) out.push_back(std::move(b.stack));
  return out;
}

std::vector<SimilarStack> stacks_of(const StackSnapshot& snap, const FileCheck& exists) {
  return stacks_of_groups(snap, stack_groups(snap), exists);
}

std::vector<SimilarStack> stacks_of(const StackSnapshot& snap) {
  // The views point into snap.shots, which outlives files. files is built before stack_groups so
  // that its thread reads the folders during the grouping, and each exists call waits for that
  // thread.
  std::vector<std::string_view> paths;
  paths.reserve(snap.shots.size());
  for (const auto& s : snap.shots) paths.push_back(s.path);
  MemberFiles files(std::move(paths));  // the folders are read while the shots are grouped
  const auto groups = stack_groups(snap);
  return stacks_of_groups(snap, groups, [&](const std::string& path) { return files.exists(path); });
}

std::vector<SimilarStack> find_similar_stacks(const LibraryState& state) {
  return stacks_of(snapshot_stack_candidates(state));
}

Result<std::vector<SimilarStack>> similar_stacks_task(const SharedLibrary& lib) {
  StackSnapshot snap;
  {
    // The guard lives only inside these braces, so the lock is released before stacks_of groups
    // the shots; a failed lock returns its error.
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    snap = snapshot_stack_candidates(**guard);
  }
  return stacks_of(snap);
}

std::string similar_stacks_json(const std::vector<SimilarStack>& stacks) {
  std::uint64_t copies = 0, bytes = 0;
  for (const auto& s : stacks) {
    copies += s.copies.size();
    bytes += s.bytes;
  }
  std::string text;
  JsonOut out(text);
  out.begin_object();
  out.field("groups", std::uint64_t{stacks.size()});
  out.field("copies", copies);
  out.field("bytes", bytes);
  out.key("stacks").begin_array();
  for (const auto& s : stacks) {
    out.begin_object();
    out.key("ids").begin_array();
    for (const auto& id : s.ids) out.value(id);
    out.end_array();
    out.key("copies").begin_array();
    for (const auto& id : s.copies) out.value(id);
    out.end_array();
    out.field("bytes", s.bytes);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return text;
}

Result<std::vector<ShotState>> remove_copies(const SharedLibrary& lib,
                                             const std::vector<std::string>& ids) {
  std::vector<ShotState> prior;
  {
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    LibraryState& state = **guard;
    std::unordered_set<std::string> copies;
    // The stacks are computed again under this same hold of the lock, so an id is taken only if it
    // is a removable copy at this moment.
    for (const auto& stack : find_similar_stacks(state)) copies.insert(stack.copies.begin(), stack.copies.end());
    std::vector<std::string> chosen;
    for (const auto& id : ids) {
      if (!copies.contains(id)) continue;
      const Record* r = find_shot(state.shots, id);
      if (!r) continue;
      chosen.push_back(id);
      prior.push_back(ShotState{r->id.str(), r->pinned, r->trashed, r->added});
    }
    if (auto moved = move_to_trash(state, chosen, now_ms()); !moved) return std::move(moved).take_error();
  }
  // Written after the lock is released, with the number of shots moved.
  append_ocr_log(fmt::format("Прибрати копії: у кошик програми {}", prior.size()));
  return prior;
}

}  // namespace mir
