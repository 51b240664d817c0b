/*
 * Tests that the kept shot list in ShotListCache always writes what a fresh shot_list_json listing
 * writes, and that the shot table form reads back to the same views. The helpers wrap three ways
 * of listing (kept, anew and table), and expect_listed_alike compares all three. table_views
 * rebuilds plain views from the table's columns, value tables, flag bits and sparse entries. The
 * tests change records field by field, run the library's commands, split the table into chunks,
 * list only the head and change files on disk. After each step they check that the cache follows
 * and that shots with a missing thumbnail are handed to the remaker.
 */
#include "library/shot_list_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "common/time.h"
#include "library/add_shot.h"
#include "library/folders.h"
#include "library/maintenance.h"
#include "library/paths.h"
#include "library/shot_commands.h"
#include "library/shot_table.h"
#include "library/tags.h"
#include "library/texts.h"
#include "library/thumbnails.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::LibraryFixture;
using test::with_state;
using test::kNow;

// What no plain view text may hold unescaped, as a title.
const std::string kHostile = std::string(R"(,"days_left":null,"trash_left":null,"cleanup":false)") +
                             R"(,"guarded":false "\ )" + "\x01\n\xff ї";

// Records, in order, the ids the listing hands over for a new thumbnail, without making any.
class RecordingRemaker : public ThumbnailRemaker {
 public:
  void remake(const LibraryState&, const Record& r) override { ids.push_back(r.id); }
  std::vector<std::string> ids;
};

std::string kept(LibraryState& s, std::int64_t now, ThumbnailRemaker& remaker) {
  // The cache is created on first use and then kept in the state, so each listing builds on what
  // the previous one left.
  if (!s.shot_list_cache) s.shot_list_cache = std::make_shared<ShotListCache>();
  std::string out;
  s.shot_list_cache->write(s, now, remaker, out);
  return out;
}

// This overload throws away the ids handed over for remaking.
std::string kept(LibraryState& s, std::int64_t now = kNow) {
  RecordingRemaker none;
  return kept(s, now, none);
}

// The fresh listing, built without the cache.
std::string anew(const LibraryState& s, std::int64_t now = kNow) {
  RecordingRemaker none;
  return shot_list_json(s, now, none);
}

// The shot table read back into views, as the page reads it (the format is
// described in library/shot_table.h).
OrderedJson table_views(const std::string& text) {
  auto parsed = parse_json_strict(text);
  EXPECT_TRUE(parsed.ok()) << text;
  if (!parsed) return nullptr;
  OrderedJson views = OrderedJson::array();
  for (const OrderedJson& t : *parsed) {
    // sparse maps each rare field's key to position and value, taken from the table's [position,
    // value] pairs. Positions that are not listed take the usual value.
    std::map<std::string, std::map<std::size_t, OrderedJson>> sparse;
    for (const auto& [key, pairs] : t["sparse"].items()) {
      for (const auto& p : pairs) sparse[key][p[0].get<std::size_t>()] = p[1];
    }
    auto sparse_or = [&](const char* key, std::size_t i, OrderedJson usual) {
      auto it = sparse[key].find(i);
      return it == sparse[key].end() ? usual : it->second;
    };
    const auto n = t["count"].get<std::size_t>();
    EXPECT_EQ(t["id"].size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // Flag bits: 1 pinned, 2 cleanup, 4 has_text, 8 receipt, 16 receipt_user, 32 guarded, 64
      // error.
      auto flag = [&](unsigned bit) { return (t["flags"][i].get<unsigned>() & bit) != 0; };
      const std::string id = t["id"][i];
      OrderedJson v = OrderedJson::object();
      v["id"] = id;
      // A path is an index into the table's folder list plus the file name. app and source are
      // likewise indexes into their value tables.
      v["path"] = t["dirs"][t["dir"][i].get<std::size_t>()].get<std::string>() + t["name"][i].get<std::string>();
      // A thumbnail defaults to the thumbs prefix, then the id, then .jpg, unless a sparse entry
      // gives another.
      v["thumb"] = sparse_or("thumb", i, t["thumbs"].get<std::string>() + id + ".jpg");
      v["app"] = t["apps"][t["app"][i].get<std::size_t>()];
      v["source"] = t["sources"][t["source"][i].get<std::size_t>()];
      for (const char* key : {"ts", "added", "width", "height", "bytes"}) v[key] = t[key][i];
      v["pinned"] = flag(1);
      for (const char* key : {"trashed", "days_left", "trash_left"}) v[key] = t[key][i];
      v["cleanup"] = flag(2);
      v["ocr"] = t["ocr"][i];
      v["title"] = t["title"][i];
      v["has_text"] = flag(4);
      v["receipt"] = flag(8);
      v["receipt_user"] = flag(16);
      v["guarded"] = flag(32);
      v["error"] = flag(64);
      v["text_file"] = sparse_or("text_file", i, nullptr);
      v["ocr_error"] = sparse_or("ocr_error", i, nullptr);
      v["folders"] = sparse_or("folders", i, OrderedJson::array());
      v["tags"] = sparse_or("tags", i, OrderedJson::array());
      views.push_back(std::move(v));
    }
  }
  return views;
}

OrderedJson table(LibraryState& s, std::int64_t now, ThumbnailRemaker& remaker) {
  if (!s.shot_list_cache) s.shot_list_cache = std::make_shared<ShotListCache>();
  std::string out;
  // Uses the same cache handling as kept, but writes the table form and turns it back into views.
  s.shot_list_cache->write_table(s, now, remaker, out);
  return table_views(out);
}

OrderedJson table(LibraryState& s, std::int64_t now = kNow) {
  RecordingRemaker none;
  return table(s, now, none);
}

// The kept list and the shot table both show what the listing writes anew.
void expect_listed_alike(LibraryState& s, std::int64_t now = kNow) {
  const std::string fresh = anew(s, now);
  // The kept list must match the fresh one as exact text, and the table must match it as parsed
  // views.
  EXPECT_EQ(kept(s, now), fresh);
  auto views = parse_json_strict(fresh);
  ASSERT_TRUE(views.ok());
  EXPECT_EQ(table(s, now), *views);
}

// A few shots of every shape, with their image files and thumbnails.
struct Library {
  LibraryFixture f;
  Library() {
    auto& s = f.state();
    s.settings.keep_days = 14;
    const char* ids[] = {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc",
                         "dddddddddddddddd", "eeeeeeeeeeeeeeee", "ffffffffffffffff"};
    int i = 0;
    for (const char* id : ids) {
      Record r = test::shot_with_file(f, id);
      // Each shot's ts is a third of a day older than the one before and its added is two days
      // older, so the ages differ. Every shot also gets a thumbnail file.
      r.ts = kNow - i * kDayMs / 3;
      r.added = kNow - i * 2 * kDayMs;
      test::write_text(*thumbnail_path(s.library, id), "jpg");
      switch (i++) {
        // The cases below give one shot of each shape: pinned with the hostile title, trashed 29
        // days ago, in a folder with tags and a receipt, with its own keep and an OCR error, and
        // with a text file and an error.
        case 1: r.pinned = true; r.title = kHostile; break;
        case 2: r.trashed = kNow - 29 * kDayMs; r.ts = kNow; break;  // same ts as the first
        case 3: r.folders = {1}; r.tags = {"робота", "Tax"}; r.receipt = true; break;
        case 4: r.keep = 0; r.receipt_user = false; r.ocr = 2; r.ocr_error = "engine"; break;
        case 5: r.text_file = "/texts/f.txt"; r.has_text = true; r.error = true; break;
        default: break;
      }
      test::seed_shot(f, r);
    }
    // A second folder exists so that changes can move a shot to folder 2.
    test::seed_folder(f, 1, "Робота");
    test::seed_folder(f, 2, "Дім");
  }
};

TEST(ShotListCache, WritesWhatTheListingWritesAtAnyTimeAndSettings) {
  Library l;
  auto& s = l.f.state();
  struct Case {
    const char* name;
    std::int64_t now;
    std::function<void(Settings&)> settings;
  };
  // Each case moves the clock or changes keep_days or protect_receipts, and all run on one cache.
  // A kept list that missed the change would then differ from the fresh one.
  const Case cases[] = {
      {"now", kNow, [](Settings&) {}},
      {"the same again", kNow, [](Settings&) {}},
      {"half a day later", kNow + kDayMs / 2, [](Settings&) {}},
      {"past the trash time", kNow + 3 * kDayMs, [](Settings&) {}},
      {"weeks later", kNow + 40 * kDayMs, [](Settings&) {}},
      {"kept forever", kNow, [](Settings& x) { x.keep_days = 0; }},
      {"kept 3 days", kNow, [](Settings& x) { x.keep_days = 3; }},
      {"receipts guarded", kNow, [](Settings& x) { x.protect_receipts = true; }},
      {"receipts not guarded", kNow, [](Settings& x) { x.protect_receipts = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings changes accumulate, since each case starts from the settings the one before left.
    c.settings(s.settings);
    expect_listed_alike(s, c.now);
  }
  auto parsed = parse_json_strict(kept(s));
  ASSERT_TRUE(parsed.ok());
  // All six shots are listed at kNow.
  EXPECT_EQ(parsed->size(), 6u);
  // The hostile title must come out as the same text, changed only where its invalid byte is
  // replaced.
  std::string shown = kHostile;
  shown.replace(shown.find('\xff'), 1, "\xef\xbf\xbd");  // invalid UTF-8 as U+FFFD
  for (const auto& v : *parsed) {
    if (v["id"] == "bbbbbbbbbbbbbbbb") {
      EXPECT_EQ(v["title"], shown);
    }
  }
}

// Any writer of a record, whichever field it changes: the next listing shows it.
TEST(ShotListCache, FollowsEveryChangeOfARecord) {
  Library l;
  auto& s = l.f.state();
  std::string other = (l.f.library() / "other.png").string();
  test::write_text(other, "png");
  std::string nested = (l.f.library() / "Вкладена" / "shot.png").string();
  fs::create_directories(l.f.library() / "Вкладена");
  test::write_text(nested, "png");
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
  };
  const Case cases[] = {
      {"path", [&](Record& r) { r.path = other; }},
      {"app", [](Record& r) { r.app = "Telegram"; }},
      {"source", [](Record& r) { r.source = "import"; }},
      {"ts", [](Record& r) { r.ts += 1; }},
      {"added", [](Record& r) { r.added -= 5 * kDayMs; }},
      {"width", [](Record& r) { r.width = 7; }},
      {"height", [](Record& r) { r.height = 9; }},
      {"bytes", [](Record& r) { r.bytes = UINT64_MAX; }},
      {"pinned", [](Record& r) { r.pinned = true; }},
      {"unpinned", [](Record& r) { r.pinned = false; }},
      {"trashed", [](Record& r) { r.trashed = kNow - kDayMs; }},
      {"trashed again", [](Record& r) { r.trashed = kNow - 2 * kDayMs; }},
      {"untrashed", [](Record& r) { r.trashed.reset(); }},
      {"ocr", [](Record& r) { r.ocr = 3; }},
      {"title", [](Record& r) { r.title = "Квитанція"; }},
      {"hostile title", [](Record& r) { r.title = kHostile; }},
      {"no title", [](Record& r) { r.title.reset(); }},
      {"has_text", [](Record& r) { r.has_text = true; }},
      {"receipt", [](Record& r) { r.receipt = true; }},
      {"receipt by the user", [](Record& r) { r.receipt_user = false; }},
      {"error", [](Record& r) { r.error = true; }},
      {"text_file", [](Record& r) { r.text_file = "/t/a.txt"; }},
      {"ocr_error", [](Record& r) { r.ocr_error = "no engine"; }},
      {"folder", [](Record& r) { r.folders = {2}; }},
      {"folders in another order", [](Record& r) { r.folders = {1, 2}; }},
      {"folders reversed", [](Record& r) { r.folders = {2, 1}; }},
      {"no folders", [](Record& r) { r.folders.clear(); }},
      {"tag", [](Record& r) { r.tags = {"a"}; }},
      {"tags", [](Record& r) { r.tags = {"a", "b"}; }},
      {"tags reversed", [](Record& r) { r.tags = {"b", "a"}; }},
      {"own keep", [](Record& r) { r.tags.clear(); r.keep = 2; }},
      {"replaced by a copy", [](Record& r) { r = Record(r); }},
      {"in another folder", [&](Record& r) { r.path = nested; }},
      {"an id of the old index, not a shot id", [](Record& r) { r.id = "old-index-7"; }},
  };
  (void)kept(s);
  // The cache was filled once before the first change, so each case tests an update of the kept
  // list and not a first build. The changes go straight to shots[0] without any command, and each
  // builds on the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(s.shots[0]);
    expect_listed_alike(s);
  }
}

// The writers of the library, each followed by a listing.
TEST(ShotListCache, FollowsTheLibrarysCommands) {
  Library l;
  auto lib = l.f.share();
  const std::vector<std::string> a = {"aaaaaaaaaaaaaaaa"}, b = {"bbbbbbbbbbbbbbbb"};
  test::FakeTrash trash;
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // ok fails the current case with the command's own error message.
  auto ok = [](const auto& r) { ASSERT_TRUE(r.ok()) << r.error(); };
  // The commands run in sequence on one library, each starting where the last left off. The tag
  // names chain: added, renamed, then removed.
  const Case cases[] = {
      {"set_pinned", [&] { ok(set_pinned(lib, a, true)); }},
      {"trash_shots", [&] { ok(trash_shots(lib, a)); }},
      {"restore_shots", [&] { ok(restore_shots(lib, a)); }},
      {"untrash_shots", [&] { ok(trash_shots(lib, b)); ok(untrash_shots(lib, b, b)); }},
      {"keep_shots", [&] { ok(keep_shots(lib, {"eeeeeeeeeeeeeeee"})); }},
      {"restore_state",
       [&] { ok(restore_state(lib, {ShotState{a[0], false, kNow - kDayMs, kNow - 9 * kDayMs}})); }},
      {"rename_shot", [&] { ok(rename_shot(lib, a[0], "Нова назва")); }},
      {"add_to_folder", [&] { ok(add_to_folder(lib, a, 2)); }},
      {"remove_from_folder", [&] { ok(remove_from_folder(lib, a, 2)); }},
      {"delete_folder", [&] { ok(delete_folder(lib, 1)); }},
      {"add_tag", [&] { ok(add_tag(lib, b, "нове")); }},
      {"rename_tag", [&] { ok(rename_tag(lib, "нове", "старе")); }},
      {"remove_tag", [&] { ok(remove_tag(lib, b, "старе")); }},
      {"delete_tag", [&] { ok(delete_tag(lib, "Tax")); }},
      {"set_shot_text", [&] {
         // set_shot_text and trash_expired take a LibraryState, so they run inside with_state.
         with_state(lib, [&](LibraryState& s) { ok(set_shot_text(s, b[0], std::string("failed"))); });
       }},
      {"trash_expired", [&] { with_state(lib, [&](LibraryState& s) { trash_expired(s, kNow + 60 * kDayMs); }); }},
      {"purge_shots (the list shrinks)", [&] { ok(purge_shots(lib, trash, {"cccccccccccccccc"})); }},
      {"add_record (the list grows)", [&] {
         with_state(lib, [&](LibraryState& s) {
           Record r = test::sample_record("1111111111111111");
           r.path = (s.library / "new.png").string();
           test::write_text(r.path, "png");
           ok(add_record(s, r));
         });
       }},
      {"load_library (read again, in another order)", [&] {
         with_state(lib, [&](LibraryState& s) {
           // The stored row is changed behind memory's back and the in-memory order is reversed,
           // so the reload's records and positions both differ from what the cache saw.
           ASSERT_TRUE(s.db.exec("UPDATE shots SET app = 'Reloaded' WHERE id = 'dddddddddddddddd'").ok());
           std::reverse(s.shots.begin(), s.shots.end());  // positions differ from the entries'
           ASSERT_TRUE(load_library(s).ok());
         });
       }},
  };
  // The kept list is filled once before the commands, so each later listing is an update.
  with_state(lib, [&](LibraryState& s) { (void)kept(s); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    with_state(lib, [&](LibraryState& s) { expect_listed_alike(s); });
  }
}

// A long list comes as many tables; each holds its own value tables and
// places its rare fields by its own positions.
TEST(ShotTable, TablesOfAFewShotsEachReadBackAsTheWholeList) {
  Library l;
  auto& s = l.f.state();
  // A second app and a nested folder give the value tables more than one entry.
  s.shots[3].app = "Інша програма";
  s.shots[4].path = (l.f.library() / "Вкладена" / "shot.png").string();
  fs::create_directories(l.f.library() / "Вкладена");
  test::write_text(s.shots[4].path, "png");
  auto views = parse_json_strict(anew(s));
  ASSERT_TRUE(views.ok());
  // order holds the shots' positions in the fresh listing's order, which write_shot_table takes as
  // input.
  std::vector<std::uint32_t> order;
  for (const auto& v : *views) {
    for (std::uint32_t i = 0; i < s.shots.size(); ++i) {
      if (v["id"] == s.shots[i].id.str()) order.push_back(i);
    }
  }
  // per is the number of shots per table, so six shots make ceil(6/per) tables. For example, 4 per
  // table gives (6 + 4 - 1) / 4 = 2.
  for (std::size_t per : {1, 2, 4, 6, 1000}) {
    SCOPED_TRACE(per);
    std::string out;
    write_shot_table(s, order, kNow, out, per);
    auto tables = parse_json_strict(out);
    ASSERT_TRUE(tables.ok());
    EXPECT_EQ(tables->size(), (order.size() + per - 1) / per);
    EXPECT_EQ(table_views(out), *views);
  }
  std::string none;
  // An empty order gives an empty array and not an empty table.
  write_shot_table(s, {}, kNow, none);
  EXPECT_EQ(none, "[]");

  // The first few only: the head of the same list, before the folders are
  // read and after (read right after the files changed, so the newest files
  // are looked at one by one all the same). A shot without its picture is
  // left out, one without its thumbnail is remade.
  fs::remove(s.shots[1].path);
  // Shot 1 loses its picture, so it drops out. Shot 2 loses its thumbnail, so it must be handed
  // over for remaking.
  const std::string no_thumb = s.shots[2].id;
  fs::remove(*thumbnail_path(s.library, no_thumb));
  auto listed = parse_json_strict(anew(s));
  ASSERT_TRUE(listed.ok());
  // The cache is fresh, so the first pass lists the head before any whole table is written and the
  // second pass lists it after.
  s.shot_list_cache = std::make_shared<ShotListCache>();
  for (bool indexed : {false, true}) {
    if (indexed) {
      RecordingRemaker any;
      std::string all;
      // Writing the whole table once builds the index that the second pass uses.
      s.shot_list_cache->write_table(s, kNow, any, all);
    }
    // first runs from none to more than there are shots, and 50 must give the whole list.
    for (std::size_t first : {0, 1, 4, 6, 50}) {
      SCOPED_TRACE(testing::Message() << first << (indexed ? " indexed" : " before the index"));
      RecordingRemaker remade;
      std::string head;
      s.shot_list_cache->write_table(s, kNow, remade, head, first);
      OrderedJson expected = OrderedJson::array();
      bool without_thumb = false;
      for (std::size_t i = 0; i < std::min(first, listed->size()); ++i) {
        expected.push_back((*listed)[i]);
        without_thumb |= (*listed)[i]["id"] == no_thumb;
      }
      EXPECT_EQ(table_views(head), expected);
      // Only a head that reaches the shot without its thumbnail hands over that one id.
      EXPECT_EQ(remade.ids, without_thumb ? std::vector<std::string>{no_thumb} : std::vector<std::string>{});
    }
  }
}

// The head of the list after the folders changed (a new shot, a file deleted
// outside the program) asks the disk for the newest shots' files instead of
// reading both folders again, and shows what changed all the same; once the
// folders are read again, as the whole list does, the index serves again.
TEST(ShotListCache, TheHeadAfterAChangeAsksTheDisk) {
  Library l;
  auto& s = l.f.state();
  s.shot_list_cache = std::make_shared<ShotListCache>(10'000'000);  // stamps trusted after 10 ms
  auto read_settled = [&] {  // the folders read again once their changes have aged
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)table(s);
  };
  struct Head {
    std::vector<std::string> ids, remade;
  };
  auto head = [&] {
    RecordingRemaker remaker;
    std::string out;
    s.shot_list_cache->write_table(s, kNow, remaker, out, 2);
    // Lists a head of two shots and keeps both their ids and the ids handed over for remaking.
    Head h{{}, remaker.ids};
    for (const auto& v : table_views(out)) h.ids.push_back(v["id"].get<std::string>());
    return h;
  };
  using Ids = std::vector<std::string>;
  const std::string a = "aaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbb", c = "cccccccccccccccc";
  const std::string image = s.shots[0].path;
  const std::string old_thumb = *thumbnail_path(s.library, "ffffffffffffffff");
  read_settled();
  // The head is ordered newest first. a and c share kNow as ts, and b is a third of a day older.
  EXPECT_EQ(head().ids, (Ids{a, c}));

  // A thumbnail lost further down: the head's files alone are looked at (the
  // whole index would hand it over for remaking).
  fs::remove(old_thumb);
  EXPECT_EQ(head().remade, Ids{});
  struct Case {
    const char* name;
    std::function<void()> change;
    Ids ids;
  };
  const Case cases[] = {
      {"the newest picture deleted outside the program", [&] { fs::remove(image); }, {c, b}},
      {"and put back", [&] { test::write_text(image, "png"); }, {a, c}},
      {"a new shot", [&] {
         Record r = test::sample_record("1111111111111111");
         r.path = (s.library / "new.png").string();
         r.ts = kNow + 1;
         test::write_text(r.path, "png");
         ASSERT_TRUE(add_record(s, r).ok());
       }, {"1111111111111111", a}},
      {"its picture deleted once the folders are read again", [&] {
         read_settled();
         fs::remove(s.library / "new.png");
       }, {a, c}},
  };
  for (const auto& x : cases) {
    SCOPED_TRACE(x.name);
    x.change();
    EXPECT_EQ(head().ids, x.ids);
  }
  // Read again with nothing changed since: the index answers for the whole list.
  read_settled();
  // f, whose thumbnail was removed earlier and which lies outside the head, is therefore now
  // handed over.
  EXPECT_EQ(head().remade, Ids{"ffffffffffffffff"});
}

// The folders read ahead at start, on a thread of their own, while the library
// changes and is listed.
TEST(ShotListCache, FoldersReadAheadAreCheckedLikeAnyOther) {
  Library l;
  auto lib = l.f.share();
  // prepare_shot_list reads the folders on its own thread while a command and a listing run on
  // this one.
  std::thread ahead([&] { prepare_shot_list(lib); });
  ASSERT_TRUE(trash_shots(lib, {"cccccccccccccccc"}).ok());
  with_state(lib, [&](LibraryState& st) { expect_listed_alike(st); });
  ahead.join();
  ASSERT_TRUE(set_pinned(lib, {"aaaaaaaaaaaaaaaa"}, true).ok());
  with_state(lib, [&](LibraryState& st) { expect_listed_alike(st); });
  // Read ahead into a fresh state: the first listing takes the index as it is.
  with_state(lib, [&](LibraryState& st) { st.shot_list_cache.reset(); });
  prepare_shot_list(lib);
  with_state(lib, [&](LibraryState& st) { expect_listed_alike(st); });
}

TEST(ShotListCache, FollowsTheFilesOnDisk) {
  Library l;
  auto& s = l.f.state();
  // first is the newest shot. Its image and thumbnail are moved or removed below.
  const Record& first = s.shots[0];
  std::string image = first.path, thumb = *thumbnail_path(s.library, first.id);
  auto ids_of = [&](const std::string& json) {
    std::vector<std::string> ids;
    auto parsed = parse_json_strict(json);
    EXPECT_TRUE(parsed.ok());
    if (parsed) {
      for (const auto& v : *parsed) ids.push_back(v["id"].get<std::string>());
    }
    return ids;
  };
  // Lists through the cache, checks that all three forms agree, and tells whether the first shot
  // is listed.
  auto listed = [&] {
    auto ids = ids_of(kept(s));
    expect_listed_alike(s);
    return std::find(ids.begin(), ids.end(), first.id) != ids.end();
  };
  ASSERT_TRUE(listed());

  fs::rename(image, image + ".away");  // deleted outside the program
  EXPECT_FALSE(listed());
  fs::rename(image + ".away", image);
  EXPECT_TRUE(listed());

  // A link is asked at every listing, its target may go without the folder changing.
  std::string target = (l.f.dir().path() / "target.png").string();
  test::write_text(target, "png");
  fs::remove(image);
  // The image path becomes a link to a file outside the library, so removing only the target must
  // drop the shot.
  fs::create_symlink(target, image);
  EXPECT_TRUE(listed());
  fs::remove(target);
  EXPECT_FALSE(listed());
  // The target is put back for the steps that follow.
  test::write_text(target, "png");

  // A lost thumbnail is handed over at every listing until it is back, by
  // either way of listing.
  fs::remove(thumb);
  // This runs twice to show the handing over repeats for as long as the thumbnail is missing.
  for (int i = 0; i < 2; ++i) {
    RecordingRemaker remaker, table_remaker;
    (void)kept(s, kNow, remaker);
    (void)table(s, kNow, table_remaker);
    EXPECT_EQ(remaker.ids, std::vector<std::string>{first.id});
    EXPECT_EQ(table_remaker.ids, std::vector<std::string>{first.id});
  }
  test::write_text(thumb, "jpg");
  RecordingRemaker remaker;
  (void)kept(s, kNow, remaker);
  (void)table(s, kNow, remaker);
  // Once the thumbnail is back, neither form hands anything over.
  EXPECT_TRUE(remaker.ids.empty());

  // The whole folder replaced by another one of the same name.
  fs::rename(s.library, l.f.dir().path() / "old-lib");
  // The new folder holds only its empty thumbs folder, so every picture path leads to nothing and
  // both forms list no shots.
  fs::create_directories(meta_path(s.library, "thumbs"));
  EXPECT_EQ(kept(s), "[]");
  EXPECT_EQ(table(s), OrderedJson::array());
}

}  // namespace
}  // namespace mir
