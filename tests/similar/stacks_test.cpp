/*
 * Tests how shots of the same fingerprint family are grouped into stacks: which member is the
 * keeper, the order of members and of stacks, which members count as removable copies with their
 * byte totals, and how shots whose file is gone are left out. The Snap helper builds a
 * StackSnapshot with one fingerprint per shot and a set of missing paths, which it hands to
 * stacks_of as the file check. The later tests seed a LibraryFixture to check candidate selection,
 * the JSON form, and remove_copies, including rollback after a failed write and the answer on a
 * poisoned lock.
 */
#include "similar/stacks.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "image/fingerprint.h"
#include "library/paths.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {
using test::LibraryFixture;

// Family k sets bits 40k through 40k+39 taken mod 256, spread over the four 64-bit words; families
// 0 to 5 fit below bit 240, while family 6 would wrap to bits 240-255 and 0-23 and overlap family
// 0, and the tests here use families 0 to 5 only.
ImageFingerprint fp_of(unsigned family) {
  ImageFingerprint fp;
  // Families far apart from each other (disjoint 40-bit runs).
  for (unsigned k = 0; k < 40; ++k) {
    // Example: family 1 with k = 30 gives b = 70, which sets bit 6 of words[1].
    const unsigned b = (family * 40 + k) % 256;
    fp.words[b / 64] |= std::uint64_t{1} << (b % 64);
  }
  return fp;
}

// Every shot starts with the same 1920x1080 size, timestamp and 100 bytes, so an ordering case
// differs only in what it changes; the path "/p/" + id is what Snap::missing is keyed on.
StackShot shot(std::string id, std::int64_t ts = 1000) {
  StackShot s;
  s.id = std::move(id);
  s.path = "/p/" + s.id;
  s.width = 1920;
  s.height = 1080;
  s.ts = ts;
  s.bytes = 100;
  return s;
}

struct Snap {
  StackSnapshot snap;
  std::set<std::string> missing;  // paths whose file is gone
  // Shots and fingerprints are pushed together, so index i of one matches index i of the other;
  // the returned reference points into the vector and must be used before the next add, which may
  // reallocate.
  StackShot& add(StackShot s, unsigned family = 0) {
    snap.shots.push_back(std::move(s));
    snap.fingerprints.push_back(fp_of(family));
    return snap.shots.back();
  }
  std::vector<SimilarStack> stacks() const {
    // The lambda is the file check handed to stacks_of: a path counts as present unless it was put
    // in missing.
    return stacks_of(snap, [this](const std::string& p) { return !missing.contains(p); });
  }
};

using Ids = std::vector<std::string>;

// Together the cases rank the keys: protected first, then text, then pixel area, then the newer
// timestamp, with library order only when all four tie; in "text before larger area", a has
// 3000x1688 = 5,064,000 pixels against b's 2,073,600, yet b leads because it has text.
TEST(StackOrder, KeeperAndMemberOrderByTheFourKeys) {
  struct Case {
    std::string name;
    void (*a)(StackShot&);
    void (*b)(StackShot&);
    Ids order;  // of "a" and "b", shot "a" being first in the library
  };
  const Case cases[] = {
      {"equal in all keys: library order", [](StackShot&) {}, [](StackShot&) {}, {"a", "b"}},
      {"newer first", [](StackShot&) {}, [](StackShot& s) { s.ts = 2000; }, {"b", "a"}},
      {"larger area before newer", [](StackShot& s) { s.width = 2000; }, [](StackShot& s) { s.ts = 2000; }, {"a", "b"}},
      {"text before larger area", [](StackShot& s) { s.width = 3000; s.height = 1688; },
       [](StackShot& s) { s.has_text = true; }, {"b", "a"}},
      {"protected before text", [](StackShot& s) { s.has_text = true; },
       [](StackShot& s) { s.is_protected = true; }, {"b", "a"}},
      {"protected and text beat protected alone", [](StackShot& s) { s.is_protected = true; },
       [](StackShot& s) { s.is_protected = true; s.has_text = true; }, {"b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snap s;
    c.a(s.add(shot("a")));
    c.b(s.add(shot("b")));
    auto stacks = s.stacks();
    // Both shots use family 0, so they must form exactly one stack whose ids begin with the
    // keeper.
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_EQ(stacks[0].ids, c.order);
  }
}

// Only a plain member is counted as a copy; protected, receipt and edited members stay in the
// stack but add neither an id to copies nor their 100 bytes.
TEST(StackCopies, WhichMembersAreRemovable) {
  struct Case {
    std::string name;
    void (*member)(StackShot&);
    bool removable;
  };
  const Case cases[] = {
      {"plain copy", [](StackShot&) {}, true},
      {"pinned, in a folder or tagged", [](StackShot& s) { s.is_protected = true; }, false},
      {"a receipt", [](StackShot& s) { s.receipt = true; }, false},
      {"a blurred copy", [](StackShot& s) { s.edit = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snap s;
    StackShot& keeper = s.add(shot("keeper", 5000));
    keeper.width = 2560, keeper.height = 1440;  // larger, and protected: the keeper in every case
    keeper.is_protected = true;
    StackShot& member = s.add(shot("member", 1000));
    c.member(member);
    auto stacks = s.stacks();
    ASSERT_EQ(stacks.size(), 1u);
    const auto& st = stacks[0];
    // The keeper sits at ids[0], so ids[1] is the member under test.
    const std::string copy = st.ids[1];
    EXPECT_EQ(st.copies, c.removable ? Ids{copy} : Ids{});
    EXPECT_EQ(st.bytes, c.removable ? 100u : 0u);
  }
}

// "edit" leads by its newer timestamp 9000 alone; as the keeper, its edit and receipt flags do not
// stop the other two from being copies, ordered newest first, with bytes 11 + 7 = 18.
TEST(StackCopies, KeeperIsNeverACopyWhateverItsFlags) {
  Snap s;
  StackShot& edit = s.add(shot("edit", 9000));
  edit.edit = true;
  edit.receipt = true;
  s.add(shot("one", 1000)).bytes = 7;
  s.add(shot("two", 2000)).bytes = 11;
  auto stacks = s.stacks();
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_EQ(stacks[0].ids, (Ids{"edit", "two", "one"}));
  EXPECT_EQ(stacks[0].copies, (Ids{"two", "one"}));
  EXPECT_EQ(stacks[0].bytes, 18u);
}

// Dropping pair-b leaves pair-a alone, and a lone shot forms no stack; the trio keeps two present
// members, led by trio-b through its newer timestamp 3000.
TEST(StackFiles, MembersWhoseFileIsGoneAreLeftOut) {
  Snap s;
  s.add(shot("pair-a"), 1);
  s.add(shot("pair-b"), 1);
  s.add(shot("trio-a"), 2);
  s.add(shot("trio-b", 3000), 2);
  s.add(shot("trio-c"), 2);
  s.missing = {"/p/pair-b", "/p/trio-a"};
  auto stacks = s.stacks();
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_EQ(stacks[0].ids, (Ids{"trio-b", "trio-c"}));
}

TEST(StackFiles, ManyStacksEachMemberAnsweredByItsOwnFile) {
  // Enough members that the looks are shared out in several slices.
  Snap s;
  std::set<std::string> expected_keepers;
  for (unsigned g = 0; g < 6; ++g) {
    for (unsigned k = 0; k < 300; ++k) {
      const std::string id = "g" + std::to_string(g) + "-" + std::to_string(k);
      s.add(shot(id, 1000 + k), g);
      // Since 300 is a multiple of 3, exactly 100 of each family's 300 shots are marked missing,
      // which leaves the 200 per stack checked below.
      if ((g * 300 + k) % 3 == 0) s.missing.insert("/p/" + id);
    }
  }
  const auto stacks = s.stacks();
  ASSERT_EQ(stacks.size(), 6u);
  for (const auto& stack : stacks) {
    EXPECT_EQ(stack.ids.size(), 200u);
    for (const auto& id : stack.ids) EXPECT_FALSE(s.missing.contains("/p/" + id)) << id;
  }
}

// Keepers are g1-a at 500 and g0-a and g2-a both at 100; stacks come newest keeper first, and the
// tie between g0 and g2 falls back to which family appears first in the library.
TEST(StackOrder, StacksNewestKeeperFirstTiesKeepGroupOrder) {
  Snap s;
  s.add(shot("g0-a", 100), 0);
  s.add(shot("g1-a", 500), 1);
  s.add(shot("g2-a", 100), 2);
  s.add(shot("g0-b", 50), 0);
  s.add(shot("g1-b", 50), 1);
  s.add(shot("g2-b", 50), 2);
  auto stacks = s.stacks();
  ASSERT_EQ(stacks.size(), 3u);
  EXPECT_EQ(stacks[0].ids[0], "g1-a");
  EXPECT_EQ(stacks[1].ids[0], "g0-a");
  EXPECT_EQ(stacks[2].ids[0], "g2-a");
}

TEST(StackAspect, WidthAndHeightMakeTheRatio) {
  struct Case {
    std::uint32_t w, h;
    bool joined;
  };
  // Against a 1000x1000 shot, 1040x1000 (ratio 1.04) joins but 1050x1000 (1.05) does not, so the
  // cut-off lies between them; 2000x2000 joins because only the ratio counts, not the size, and an
  // unjoined pair gives no stack at all.
  for (const Case c : {Case{1040, 1000, true}, Case{1050, 1000, false}, Case{2000, 2000, true}}) {
    SCOPED_TRACE(c.w);
    Snap s;
    StackShot& a = s.add(shot("a"));
    a.width = a.height = 1000;
    StackShot& b = s.add(shot("b"));
    b.width = c.w, b.height = c.h;
    EXPECT_EQ(s.stacks().size(), c.joined ? 1u : 0u);
  }
}

TEST(StacksJson, TotalsAndKeyOrder) {
  // Each initializer lists ids, copies and bytes; groups counts stacks, copies counts ids across
  // all copy lists and bytes sums the stacks' bytes, here 2, 2 and 30.
  std::vector<SimilarStack> stacks = {
      {{"k1", "c1", "c2"}, {"c1", "c2"}, 30},
      {{"k2", "p"}, {}, 0},  // a stack without copies still counts as a group
  };
  EXPECT_EQ(similar_stacks_json(stacks),
            R"({"groups":2,"copies":2,"bytes":30,"stacks":[{"ids":["k1","c1","c2"],"copies":["c1","c2"],"bytes":30},)"
            R"({"ids":["k2","p"],"copies":[],"bytes":0}]})");
  EXPECT_EQ(similar_stacks_json({}), R"({"groups":0,"copies":0,"bytes":0,"stacks":[]})");
}

// ---- on a library ----------------------------------------------------------------

struct Lib {
  LibraryFixture f;
  // The setup hook runs before seed_shot so the stored record carries its changes; the fingerprint
  // is stored apart, keyed by id, and the returned copy lets a test compare later state.
  Record add(const std::string& id, unsigned family, void (*setup)(Record&) = nullptr) {
    Record r = test::shot_with_file(f, id);
    r.bytes = 1000;
    if (setup) setup(r);
    test::seed_shot(f, r);
    f.state().fingerprints[id] = fingerprint_bytes(fp_of(family));
    return r;
  }
};

// Trashed, zero-width, zero-height and fingerprint-less shots are dropped before grouping, so the
// first check sees only the first shot, which has nothing to pair with.
TEST(FindStacks, OnlyCandidatesAreStacked) {
  Lib l;
  l.add("aaaaaaaaaaaaaaaa", 0);
  l.add("bbbbbbbbbbbbbbbb", 0, [](Record& r) { r.trashed = 5; });
  l.add("cccccccccccccccc", 0, [](Record& r) { r.width = 0; });
  l.add("dddddddddddddddd", 0, [](Record& r) { r.height = 0; });
  l.add("eeeeeeeeeeeeeeee", 0);
  l.f.state().fingerprints.erase("eeeeeeeeeeeeeeee");
  EXPECT_TRUE(find_similar_stacks(l.f.state()).empty());
  l.add("ffffffffffffffff", 0, [](Record& r) {
    r.receipt = true;
    r.receipt_user = false;  // the user's word overrides the recognised mark
  });
  // With receipt_user false the receipt flag no longer protects the last shot, so it joins the
  // first one as a copy; the first leads by library order since their other keys tie.
  auto stacks = find_similar_stacks(l.f.state());
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_EQ(stacks[0].ids, (Ids{"aaaaaaaaaaaaaaaa", "ffffffffffffffff"}));
  EXPECT_EQ(stacks[0].copies, Ids{"ffffffffffffffff"});
}

TEST(FindStacks, SnapshotKeepsLibraryOrderAcrossALargeLibrary) {
  LibraryState state;
  std::vector<Record> records;
  std::vector<std::string> expected;
  // Of 20,000 records, those with i divisible by 11 (height 0), 13 (trashed) or 5 (no fingerprint)
  // are left out, e.g. i = 1 is kept and i = 55 is dropped; the checks below confirm survivors
  // keep library order with each fingerprint aligned to its shot.
  for (unsigned i = 0; i < 20'000; ++i) {
    Record r;
    r.id = fmt::format("{:016x}", i);
    r.path = "/p/" + r.id;
    r.width = 100 + i % 7;
    r.height = i % 11 == 0 ? 0 : 80;
    r.ts = i;
    if (i % 13 == 0) r.trashed = 5;
    if (i % 5 != 0) state.fingerprints[r.id] = fingerprint_bytes(fp_of(i % 6));
    if (i % 11 != 0 && i % 13 != 0 && i % 5 != 0) expected.push_back(r.id);
    records.push_back(std::move(r));
  }
  state.shots.assign(std::move(records));
  const StackSnapshot snap = snapshot_stack_candidates(state);
  ASSERT_EQ(snap.shots.size(), expected.size());
  ASSERT_EQ(snap.fingerprints.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    ASSERT_EQ(snap.shots[k].id, expected[k]);
    const unsigned i = static_cast<unsigned>(std::stoul(expected[k], nullptr, 16));
    ASSERT_EQ(snap.shots[k].width, 100 + i % 7);
    ASSERT_EQ(snap.fingerprints[k], fp_of(i % 6)) << expected[k];
  }
}

// A tag protects the member as a pin protects the keeper, so the group is still reported but with
// no copies and 0 bytes.
TEST(FindStacks, PinnedKeeperAndTaggedMemberLeaveNoCopies) {
  Lib l;
  l.add("aaaaaaaaaaaaaaaa", 0, [](Record& r) { r.pinned = true; });
  l.add("bbbbbbbbbbbbbbbb", 0, [](Record& r) { r.tags = {"робота"}; });
  auto shared = l.f.share();
  auto stacks = similar_stacks_task(shared);
  ASSERT_TRUE(stacks.ok());
  EXPECT_EQ(similar_stacks_json(*stacks),
            R"({"groups":1,"copies":0,"bytes":0,"stacks":[{"ids":["aaaaaaaaaaaaaaaa","bbbbbbbbbbbbbbbb"],"copies":[],"bytes":0}]})");
}

// Of the named ids only the second is a current removable copy: the first is the keeper, the third
// a receipt, the fourth alone in family 5 and the zero id never seeded, and these are skipped
// without an error; each answer holds the copy's state before the move, including added 1234.
TEST(RemoveCopies, MovesOnlyCurrentCopiesAndAnswersTheirPriorState) {
  Lib l;
  l.add("aaaaaaaaaaaaaaaa", 0, [](Record& r) { r.pinned = true; });  // keeper
  const Record copy = l.add("bbbbbbbbbbbbbbbb", 0, [](Record& r) { r.added = 1234; });
  l.add("cccccccccccccccc", 0, [](Record& r) { r.receipt = true; });  // not removable
  l.add("dddddddddddddddd", 5);                                       // alone
  auto lib = l.f.share();
  auto states = remove_copies(lib, {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc",
                                    "dddddddddddddddd", "0000000000000000", "bbbbbbbbbbbbbbbb"});
  ASSERT_TRUE(states.ok()) << states.error();
  const ShotState before{copy.id, false, std::nullopt, 1234};
  EXPECT_EQ(*states, (std::vector<ShotState>{before, before}));  // named twice, answered twice
  test::with_state(lib, [&](LibraryState& s) {
    for (const Record& r : s.shots) EXPECT_EQ(r.trashed.has_value(), r.id == copy.id) << r.id;
    auto stored = test::read_back(s.library);
    for (const Record& r : stored.shots) EXPECT_EQ(r.trashed.has_value(), r.id == copy.id) << r.id;
  });
  EXPECT_NE(test::read_text(ocr_log_path()).find("Прибрати копії: у кошик програми 2"), std::string::npos);

  // Nothing removable left: an empty answer, nothing changed.
  auto again = remove_copies(lib, {"aaaaaaaaaaaaaaaa"});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

TEST(RemoveCopies, FailedWriteRollsBackAndChangesNothing) {
  Lib l;
  l.add("aaaaaaaaaaaaaaaa", 0, [](Record& r) { r.ts = 1'900'000'000'000; });  // newer: the keeper
  l.add("bbbbbbbbbbbbbbbb", 0);
  // The temporary trigger aborts every insert into shots with "disk is full", and that text comes
  // back as the error of remove_copies.
  l.f.sql("CREATE TEMP TRIGGER no BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  auto lib = l.f.share();
  auto states = remove_copies(lib, {"bbbbbbbbbbbbbbbb"});
  ASSERT_FALSE(states.ok());
  EXPECT_EQ(states.error(), "disk is full");
  // After the failure no transaction is left open and the in-memory shot is not trashed; dropping
  // the trigger then lets a retry move the one copy.
  test::with_state(lib, [](LibraryState& s) {
    EXPECT_FALSE(s.db.in_transaction());
    EXPECT_FALSE(find_shot(s.shots, "bbbbbbbbbbbbbbbb")->trashed.has_value());
    ASSERT_TRUE(s.db.exec("DROP TRIGGER no").ok());
  });
  auto retry = remove_copies(lib, {"bbbbbbbbbbbbbbbb"});
  ASSERT_TRUE(retry.ok());
  EXPECT_EQ(retry->size(), 1u);
}

TEST(RemoveCopies, PoisonedLockAnswersItsText) {
  Lib l;
  auto lib = l.f.share();
  // Throwing while the guard from lock_library is alive leaves the library lock poisoned, so both
  // tasks afterwards answer the fixed text instead of working on the state.
  try {
    auto guard = lock_library(lib);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(remove_copies(lib, {}).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(similar_stacks_task(lib).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace mir
