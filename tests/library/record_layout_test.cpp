// The record's in-memory form may change; what is stored and what the page is
// answered must not. A generated library of every kind of field value is
// stored, loaded and listed: the loaded records must equal the ones written,
// rows written again from them must read the same, and the rows and answers
// must keep the digests recorded for this library.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image/digest.h"
#include "library/record.h"
#include "library/shot_table.h"
#include "library/state.h"
#include "library/views.h"
#include "support/library_fixture.h"

namespace mir {
namespace {

namespace fs = std::filesystem;
using test::kHour;
using test::kNow;
using test::LibraryFixture;

// Digests as stored by every version: hex ones, and texts an old index may hold.
std::string digest_text(int i, const std::string& id) {
  switch (i % 9) {
    case 3: return id + std::string(48, 'F');          // upper case stays text
    case 5: return id;                                  // short
    case 6: return id + std::string(47, '0') + "g";     // 64 characters, not hex
    case 7: return id + std::string(48, '0') + "0";     // 65 hex digits
    default: return fmt::format("{}{:048x}", id, static_cast<unsigned>(i) * 2654435761u);
  }
}

Record generated_record(int i, const std::string& library) {
  Record r;
  r.id = fmt::format("{:016x}", 0xa000000000000000ull + static_cast<unsigned>(i) * 977u);
  r.path = fmt::format("{}/{}/shot-{:04}.png", library, i % 4 ? "2026" : "elsewhere", i);
  r.app = i % 3 ? "Firefox" : "Telegram Desktop";
  r.source = i % 5 == 0 ? "browser" : i % 5 == 1 ? "import" : "clipboard";
  r.sha256 = digest_text(i, r.id);
  r.width = 100u + static_cast<unsigned>(i);
  r.height = 4294967295u - static_cast<unsigned>(i);
  r.bytes = (std::uint64_t{1} << 33) + static_cast<unsigned>(i);
  r.ts = kNow - i * kHour / 3;
  r.added = r.ts + (i % 4) * 1000;
  r.pinned = i % 6 == 0;
  if (i % 13 == 0) r.trashed = kNow - i * 1000;
  r.ocr = i % 4;
  if (i % 3) r.title = fmt::format("Рахунок № {} \"лапки\" \\", i);
  r.has_text = i % 2 == 0;
  r.receipt = i % 8 == 0;
  r.error = i % 10 == 0;
  if (i % 7 == 0) r.text_file = fmt::format("/docs/Тексти/{}.txt", i);
  if (i % 11 == 0) r.ocr_error = i % 22 ? "engine crashed" : "";
  r.title_user = i % 9 == 0;
  if (i % 5 == 2) r.keep = static_cast<std::uint32_t>(i % 3 * 30);
  if (i % 4 == 3) r.receipt_user = i % 8 == 3;
  if (i % 7 == 1) r.folders = {1, 2};
  if (i % 5 == 4) r.tags = {"робота", "tag " + std::to_string(i % 3)};
  return r;
}

std::string hex_digest_of(const std::string& text) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The texts with the temporary folder's name taken out, so that they are the
// same on every run.
std::string without(std::string text, const std::string& folder) {
  for (std::size_t at = 0; (at = text.find(folder, at)) != std::string::npos;)
    text.replace(at, folder.size(), "<library>");
  return text;
}

class NoRemake : public ThumbnailRemaker {
 public:
  void remake(const LibraryState&, const Record&) override {}
};

TEST(RecordLayout, StoredRowsAndAnswersAreUnchanged) {
  LibraryFixture f;
  const std::string library = f.library().string();
  std::vector<Record> made;
  {
    ShotWriter writer(f.db());
    for (int i = 0; i < 240; ++i) {
      made.push_back(generated_record(i, library));
      // Only shots whose file exists are listed.
      fs::create_directories(fs::path(made.back().path).parent_path());
      std::ofstream(made.back().path) << 'x';
      ASSERT_TRUE(writer.save_row(made.back()).ok());
      ASSERT_TRUE(writer.save_links(made.back()).ok());
    }
  }
  f.sql("INSERT INTO folders (id, name, color, created) VALUES (1, 'Робота', '#3c78d8', 1), "
        "(2, 'Дім', '#ff0000', 2)");
  ASSERT_TRUE(load_library(f.state()).ok());
  const LibraryState& s = f.state();
  ASSERT_EQ(s.shots.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.shots[i], made[i]);
    EXPECT_EQ(s.shots[i].sha256.str(), digest_text(static_cast<int>(i), made[i].id));
  }

  // Every row as SQLite quotes it: the stored format, column by column.
  auto dump_rows = [&] {
    std::string rows;
    auto q = Stmt::prepare(
        f.db(),
        "SELECT quote(id)||','||quote(path)||','||quote(app)||','||quote(source)||','||quote(sha256)||"
        "','||width||','||height||','||bytes||','||ts||','||added||','||pinned||','||quote(trashed)||"
        "','||ocr||','||quote(title)||','||has_text||','||receipt||','||error||','||quote(text_file)||"
        "','||quote(ocr_error)||','||title_user||','||quote(keep)||','||quote(receipt_user) "
        "FROM shots ORDER BY rowid");
    EXPECT_TRUE(q.ok()) << q.error();
    while (q.ok() && *q->step()) rows += *q->text(0) + "\n";
    return rows;
  };
  const std::string rows = dump_rows();
  // Written again from the loaded records, every row reads the same.
  {
    ShotWriter writer(f.db());
    for (const Record& r : s.shots) ASSERT_TRUE(writer.save_row(r).ok());
  }
  EXPECT_EQ(dump_rows(), rows);

  NoRemake none;
  const std::string list = without(shot_list_json(s, kNow, none), library);
  ASSERT_NE(list.find("shot-0239.png"), std::string::npos);
  std::vector<std::uint32_t> order(s.shots.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::string table;
  write_shot_table(s, order, kNow, table, 100);
  table = without(table, library);

  EXPECT_EQ(hex_digest_of(without(rows, library)),
            "8da558ce904eba865e3f021edc2c44e5c2f082361d51132e3020d74f4dde497b");
  EXPECT_EQ(hex_digest_of(list), "8438fa50cff8f15c611583e55e8775383a752bc4f1683c83dcf3fb5f66290599");
  EXPECT_EQ(hex_digest_of(table), "687d4766d57a3b64e248abbf2b606068403e3615a75b00ae5cc81d463554b3ae");
}

// The digest index finds every stored digest by its text, and a text never
// stands for a packed digest of the same bytes.
TEST(RecordLayout, DigestIndexMatchesTextsExactly) {
  std::vector<Record> records;
  for (int i = 0; i < 40; ++i) records.push_back(generated_record(i, "/lib"));
  ShotList list(records);
  for (const Record& r : records) {
    SCOPED_TRACE(r.id);
    EXPECT_TRUE(list.has_digest(digest_text(static_cast<int>(&r - records.data()), r.id)));
  }
  const Digest packed = records[0].sha256;
  ASSERT_TRUE(packed.packed());
  EXPECT_FALSE(list.has_digest(std::string(packed.key())));  // its 32 bytes as a text
  std::string upper = records[0].sha256.str();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(list.has_digest(upper));  // texts compare exactly, as before
  EXPECT_TRUE(list.has_digest(records[3].sha256.str()));
  EXPECT_FALSE(list.has_digest(""));
}

// Ids are held in the record up to 16 bytes and in a block of their own
// beyond: ids on both sides of that line, and odd ones an older version or an
// imported library may have stored, read back byte for byte, find their shot
// and their links, survive copies and moves, and are written back unchanged.
TEST(RecordLayout, IdsOfEveryLengthReadBackAndFindTheirShot) {
  const std::vector<std::string> ids = {
      "",                                   // empty
      "a",                                  // one byte
      "0123456789abcde",                    // 15
      "0123456789abcdef",                   // 16: the program's own
      "0123456789abcdef0",                  // 17: one past the record's room
      "0123456789ABCDEF",                   // upper case, not the same id
      "знімок№1",                           // 8 letters, 16 bytes
      "знімок№12",                          // 18 bytes
      std::string("ab\0cd", 5),            // an embedded NUL
      std::string(200, 'x'),                // long
  };
  LibraryFixture f;
  {
    ShotWriter writer(f.db());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      Record r = generated_record(static_cast<int>(i), "/lib");
      r.id = ids[i];
      r.path = "/lib/shot-" + std::to_string(i) + ".png";
      r.tags = {"t" + std::to_string(i)};
      r.folders = {static_cast<std::int64_t>(i)};
      ASSERT_TRUE(writer.save_row(r).ok());
      ASSERT_TRUE(writer.save_links(r).ok());
    }
  }
  ASSERT_TRUE(load_library(f.state()).ok());
  ShotList& shots = f.state().shots;
  ASSERT_EQ(shots.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string_view(shots[i].id), ids[i]);
    EXPECT_EQ(shots[i].id.size(), ids[i].size());
    EXPECT_EQ(find_shot(shots, ids[i]), &shots[i]);
    EXPECT_EQ(shots[i].tags, std::vector<std::string>{"t" + std::to_string(i)});
    EXPECT_EQ(shots[i].folders, std::vector<std::int64_t>{static_cast<std::int64_t>(i)});
  }
  EXPECT_EQ(find_shot(shots, "0123456789abcdef01"), nullptr);
  EXPECT_EQ(find_shot(shots, "0123456789abcdeF"), nullptr);

  // Copies, moves and assignments between ids of both kinds, and an id
  // assigned a piece of itself.
  std::vector<Record> copies(shots.begin(), shots.end());
  std::vector<Record> moved;
  for (Record& r : copies) moved.push_back(std::move(r));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(moved[i].id, ids[i]);
    Record other = moved[(i + 4) % ids.size()];
    other = moved[i];
    EXPECT_EQ(other.id, ids[i]);
    const std::size_t cut = std::min<std::size_t>(1, ids[i].size());
    other.id = std::string_view(other.id).substr(cut);
    EXPECT_EQ(other.id, ids[i].substr(cut));
  }

  // Written again from the loaded records, the rows keep their ids.
  auto stored_ids = [&] {
    std::string out;
    auto q = Stmt::prepare(f.db(), "SELECT hex(id) FROM shots ORDER BY id");
    EXPECT_TRUE(q.ok());
    while (q.ok() && *q->step()) out += *q->text(0) + "\n";
    return out;
  };
  const std::string before = stored_ids();
  {
    ShotWriter writer(f.db());
    for (const Record& r : shots) ASSERT_TRUE(writer.save_row(r).ok());
  }
  EXPECT_EQ(stored_ids(), before);
  auto count = Stmt::prepare(f.db(), "SELECT count(*) FROM shots");
  ASSERT_TRUE(count.ok() && *count->step());
  EXPECT_EQ(*count->int64(0), static_cast<std::int64_t>(ids.size()));
}

}  // namespace
}  // namespace mir
