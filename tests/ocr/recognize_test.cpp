/*
 * Checks the OCR recognition layer in two halves. The sizing and planning functions are pure, so
 * whole-image scaling, fraction-to-pixel crops, region plans and variant scores are checked
 * against tables of worked numbers. The rest drives recognize_variants, recognize_region and
 * ocr_image_file against a FakeEngine script built by answer_in_turn. That script counts its runs
 * in a count file, appends its arguments to calls.txt, keeps each received picture as input<n>.png
 * and replies with the n-th word list. The tests read those files back to see what was sent, and
 * delete the count file to restart the numbering between calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "image/decode.h"
#include "image/encode.h"
#include "ocr/fake_engine.h"
#include "ocr/filters.h"
#include "ocr/recognize.h"
#include "support/pictures.h"

namespace mir {
namespace {

using test::FakeEngine;
using test::read_text;
using test::rgba_of;
using test::tsv_word;
using test::write_text;

// The factor steps by width: 499 is tripled to 1497, 500 up to 2000 are doubled, 2001 becomes 3001
// (×1.5, truncated) and 2600 becomes 3900, while 2601 and wider stay as they are. Doubled, a
// 1000×20000 capture would reach 40000 rows, so the factor drops to about 32767/20000 and the
// width to 1638.
TEST(WholeImageSize, FactorByWidthWithinTheEngineLimit) {
  struct Case {
    uint32_t w, h, out_w, out_h;
  };
  std::vector<Case> cases = {
      {499, 100, 1497, 300}, {500, 100, 1000, 200}, {2000, 1000, 4000, 2000}, {2001, 1000, 3001, 1500},
      {2600, 1000, 3900, 1500}, {2601, 1000, 2601, 1000}, {3840, 2160, 3840, 2160},
      // A tall capture is enlarged only as far as the engine accepts ...
      {1000, 20000, 1638, 32767},
      // ... or shrunk when it is taller than that already.
      {3000, 40000, 2457, 32767},
  };
  for (const auto& c : cases) {
    ImageSize s = whole_image_size(c.w, c.h);
    EXPECT_EQ(s.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_NEAR(s.height, c.out_h, 1) << c.w << "x" << c.h;
    EXPECT_LE(s.height, kEngineMaxSide);
  }
}

// On this 100×50 picture, 0.333 and 0.111 give 33 and 5 (5.55 rounded down), and sizes of 0.2 give
// 20 and 10. The 0.011 width starting at 0.005 yields 2 pixels rather than 1. A zero size still
// yields one pixel unless the start sits on a border.
TEST(RegionRect, FractionsToPixels) {
  struct Case {
    double x, y, w, h;
    CropRect rect;
  };
  std::vector<Case> cases = {
      {0, 0, 1, 1, {0, 0, 100, 50}},
      {0.5, 0, 0.9, 1, {50, 0, 50, 50}},        // clipped to the right half
      {0.1, 0.1, 0, 0, {10, 5, 1, 1}},          // zero size still one pixel
      {0.333, 0.111, 0.2, 0.2, {33, 5, 20, 10}},
      {-1, 2, 5, -3, {0, 50, 100, 0}},           // clamped; the top on the bottom border
      {1, 0, 0.5, 1, {100, 0, 0, 50}},           // on the right border: empty
      {0.005, 0.5, 0.011, 0.5, {0, 25, 2, 25}},  // width rounded up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(region_rect(100, 50, c.x, c.y, c.w, c.h), c.rect) << c.x << " " << c.y << " " << c.w << " " << c.h;
  }
}

// White, with bands of the given heights (thin dark strokes, like text), each
// followed by a gap.
GrayImage banded(uint32_t w, std::vector<uint32_t> bands, uint32_t gap, uint32_t extra = 0) {
  // For banded(200, {16}, 30) the height is 30 + 16 + 30 = 76 rows; extra adds blank rows below
  // the last gap only.
  uint32_t h = gap + extra;
  for (auto b : bands) h += b + gap;
  GrayImage g(w, h, 255);
  uint32_t y = gap;
  for (auto b : bands) {
    for (uint32_t r = 0; r < b; ++r)
      for (uint32_t x = 0; x < w; x += 3) g.at(x, y + r) = 20;
    y += b + gap;
  }
  return g;
}

TEST(PlanRegion, ScaleAndLayoutFromTheLineHeight) {
  struct Case {
    const char* what;
    GrayImage gray;
    float scale;
    uint8_t psm;
    uint32_t runs;
  };
  // The large crop is 2500 wide and 30 + 16 + 30 + 1924 = 2000 high. Its expected scale √(16 000
  // 000 / 5 000 000) ≈ 1.79 keeps the enlarged area near sixteen million pixels. The eight lines
  // switch from psm 6 to psm 3 only when the crop is 2000 wide.
  std::vector<Case> cases = {
      {"one line of 16 rows", banded(200, {16}, 30), 2.0f, 7, 1},
      {"lines of 40 rows", banded(200, {40, 40}, 30), 1.0f, 6, 2},
      {"no text, 60 high", GrayImage(100, 60, 255), 2.0f, 6, 0},   // 120 / 44.8 ≈ 3 lines
      {"no text, 59 high", GrayImage(100, 59, 255), 4.0f, 6, 0},   // 236 / 44.8 ≈ 5 lines
      {"no text, 20 high", GrayImage(100, 20, 255), 4.0f, 6, 0},   // 80 / 44.8 = 1.79 → 2 lines
      {"no text, 10 high", GrayImage(100, 10, 255), 4.0f, 7, 0},   // 40 / 44.8 → 1 line
      {"eight wide lines", banded(2000, {10, 10, 10, 10, 10, 10, 10, 10}, 10), 3.2f, 3, 8},
      {"eight narrow lines", banded(200, {10, 10, 10, 10, 10, 10, 10, 10}, 10), 3.2f, 6, 8},
      {"large crop", banded(2500, {16}, 30, 1924), std::sqrt(16000000.0f / (2500.0f * 2000.0f)), 7, 1},
  };
  for (const auto& c : cases) {
    RegionPlan p = plan_region(c.gray);
    EXPECT_FLOAT_EQ(p.scale, c.scale) << c.what;
    EXPECT_EQ(p.psm, c.psm) << c.what;
    EXPECT_EQ(p.runs, c.runs) << c.what;
    // Scales up to 1.05 leave the width untouched; larger ones truncate width × scale, e.g. 200 ×
    // 2 = 400.
    if (p.scale > 1.05f) {
      EXPECT_EQ(p.width, static_cast<uint32_t>(static_cast<float>(c.gray.width) * p.scale)) << c.what;
    } else {
      EXPECT_EQ(p.width, c.gray.width) << c.what;
    }
  }
  RegionPlan one = plan_region(banded(200, {16}, 30));
  EXPECT_EQ(one.line_rows, 16u);
  EXPECT_FLOAT_EQ(one.line, 32.0f);
  EXPECT_EQ(one.margin, 16u);
}

// Both checks count a margin on each side, so the plan must shrink far enough for the framed
// picture, not only the crop, to fit the engine limit.
TEST(PlanRegion, TallCropStaysWithinTheEngineLimit) {
  RegionPlan p = plan_region(GrayImage(100, 40000, 255));
  EXPECT_LT(p.scale, 1.0f);
  EXPECT_LE(p.height + 2 * p.margin, kEngineMaxSide);
  RegionPlan q = plan_region(banded(300, {30000}, 20));
  EXPECT_LE(std::max(q.width, q.height) + 2 * q.margin, kEngineMaxSide);
}

TEST(VariantScore, FavoursManyConfidentCharacters) {
  // In both expected values here and in the region test below, the divisor is four more than the
  // letter count (10 → 14, 4 → 8). Text without letters or digits scores −1 whatever its
  // confidence.
  EXPECT_FLOAT_EQ(variant_score(OcrText{"Hello\nWorld", 10, 91.4f}), 91.4f * 10 / 14);
  EXPECT_FLOAT_EQ(variant_score(OcrText{"—", 0, 99}), -1.0f);
}

std::string write_png(const test::TempDir& dir, const std::string& name, const Image& img) {
  auto png = encode_png(img.view());
  write_text(dir / name, *png);
  return (dir / name).string();
}

// A fake engine answering the n-th run with the n-th of the given word lists
// (the last one for later runs), failing where a list is "fail:<message>".
void answer_in_turn(FakeEngine& fake, const std::vector<std::string>& answers) {
  const auto d = fake.dir().path();
  // The script numbers each run through the count file (0 when it is missing), logs one argument
  // per line, and saves standard input as input<n>.png before choosing an answer by n.
  std::string body = "n=$(cat '" + (d / "count").string() + "' 2>/dev/null || echo 0)\nn=$((n+1))\necho $n > '" +
                     (d / "count").string() + "'\nprintf '%s\\n' \"$@\" >> '" + (d / "calls.txt").string() +
                     "'\ncat > '" + (d / "input").string() + "'$n.png\ncase $n in\n";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string pattern = i + 1 == answers.size() ? "*" : std::to_string(i + 1);
    // Answers are stored in files and sent with cat, so their tabs and quotes never pass through
    // shell quoting.
    write_text(d / ("answer" + std::to_string(i)), answers[i]);
    if (answers[i].starts_with("fail:")) {
      // A failing run prints the message on standard error and exits with 1, which the engine
      // layer reports with a code suffix, as the both-fail case expects.
      body += pattern + ") echo '" + answers[i].substr(5) + "' >&2; exit 1;;\n";
    } else {
      body += pattern + ") cat '" + (d / ("answer" + std::to_string(i))).string() + "';;\n";
    }
  }
  fake.script(body + "esac");
}

TEST(RecognizeRegion, CaptionsAndTheBetterVariant) {
  FakeEngine fake;
  const std::string path = write_png(fake.dir(), "shot.png", rgba_of(banded(200, {16}, 30)));
  // The first run, the gray variant, gets only a dash at confidence 95; the second gets Word and a
  // bar, both at 50.
  answer_in_turn(fake, {tsv_word(1, 1, 1, "95", "\u2014"), tsv_word(1, 1, 1, "50", "Word") + tsv_word(1, 1, 1, "50", "|")});
  auto picture = decode_image_file(path);
  ASSERT_TRUE(picture);
  auto variants = recognize_variants(fake.engine(), picture->view(), {"eng"}, "label");
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0].caption, "сірий, psm 7, ×2.0");
  EXPECT_EQ(variants[1].caption, "контраст, psm 7, ×2.0");
  // The gray variant went first, enlarged twice and framed by 16 white pixels.
  auto gray_in = decode_image_file(fake.dir() / "input1.png");
  ASSERT_TRUE(gray_in);
  // 200 columns doubled to 400, plus a 16-pixel margin on each side, gives 432.
  EXPECT_EQ(gray_in->width, 400u + 32u);
  EXPECT_NE(read_text(fake.dir() / "calls.txt").find("--psm\n7\n"), std::string::npos);

  // Score −1 against 50·4/8: the contrast variant wins.
  std::filesystem::remove(fake.dir() / "count");
  // With the count file gone, the two runs of recognize_region again receive the first and second
  // answers.
  auto text = recognize_region(fake.engine(), path, {"eng"}, 0, 0, 1, 1);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Word");  // "|" below 60 is no word
}

TEST(RecognizeRegion, TiesAndFailures) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    bool ok;
    std::string result;
  };
  // In the tie both answers hold only symbols, so both score −1 and the result is empty. A failed
  // gray run leaves the contrast text, and when both runs fail only the second run's error is
  // returned.
  std::vector<Case> cases = {
      {"tie at −1: gray", {tsv_word(1, 1, 1, "90", "..."), tsv_word(1, 1, 1, "90", "***")}, true, ""},
      {"gray fails", {"fail:gray broke", tsv_word(1, 1, 1, "90", "Text")}, true, "Text"},
      {"both fail: the last error", {"fail:first", "fail:second"}, false, "second (код 1)"},
  };
  for (const auto& c : cases) {
    FakeEngine fake;
    const std::string path = write_png(fake.dir(), "s.png", rgba_of(GrayImage(60, 30, 255)));
    answer_in_turn(fake, c.answers);
    auto r = recognize_region(fake.engine(), path, {"eng"}, 0, 0, 1, 1);
    ASSERT_EQ(r.ok(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? *r : r.error(), c.result) << c.what;
  }
}

TEST(RecognizeRegion, RefusedBeforeTheEngine) {
  FakeEngine fake;
  // Any run of the engine would leave the ran file, which the test later checks is absent.
  fake.script("touch '" + (fake.dir() / "ran").string() + "'");
  const std::string path = write_png(fake.dir(), "s.png", rgba_of(GrayImage(60, 30, 255)));
  // x = 1 starts on the right border, so the crop has no width and is refused as an empty region;
  // y = 1 does the same on the bottom border.
  auto empty = recognize_region(fake.engine(), path, {"eng"}, 1, 0, 0.5, 1);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "порожня область");
  auto bottom = recognize_region(fake.engine(), path, {"eng"}, 0, 1, 1, 1);
  ASSERT_FALSE(bottom);
  write_text(fake.dir() / "bad.png", "not a picture");
  auto bad = recognize_region(fake.engine(), (fake.dir() / "bad.png").string(), {"eng"}, 0, 0, 1, 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("не вдалося відкрити картинку: ")) << bad.error();
  // A FIFO under the shot's name: answered at once, by either way.
  ASSERT_EQ(::mkfifo((fake.dir() / "fifo.png").c_str(), 0600), 0);
  auto fifo = recognize_region(fake.engine(), (fake.dir() / "fifo.png").string(), {"eng"}, 0, 0, 1, 1);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "не вдалося відкрити картинку: не звичайний файл: канал (FIFO)");
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "ran"));
  EXPECT_EQ(fake.log(), "");  // the region way logs no unreadable file
  auto whole = ocr_image_file(fake.engine(), fake.dir() / "fifo.png", {"eng"});
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "не вдалося відкрити картинку: не звичайний файл: канал (FIFO)");
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "ran"));
}

TEST(OcrImageFile, PreparesEnlargesAndAnalyses) {
  FakeEngine fake;
  // A dark page 400 wide: inverted to a light one, enlarged three times.
  const std::string path = write_png(fake.dir(), "dark.png", rgba_of(GrayImage(400, 100, 10)));
  // The single answer holds two words on line one and a bar in block two; only the two words
  // remain, in both the text and the title.
  answer_in_turn(fake, {tsv_word(1, 1, 1, "90", "Зберегти") + tsv_word(1, 1, 1, "90", "зміни") +
                        tsv_word(2, 1, 1, "90", "|")});
  auto r = ocr_image_file(fake.engine(), path, {"ukr", "eng"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "Зберегти зміни");
  EXPECT_EQ(r->title, "Зберегти зміни");
  auto sent = decode_image_file(fake.dir() / "input1.png");
  ASSERT_TRUE(sent);
  // 400 columns are under 500, so the page is tripled to 1200×300, as in the whole_image_size
  // table.
  EXPECT_EQ(sent->width, 1200u);
  EXPECT_EQ(sent->height, 300u);
  EXPECT_EQ(sent->pixels[0], 245);  // 255 − 10; a flat page is not stretched
  EXPECT_NE(read_text(fake.dir() / "calls.txt").find("--psm\n3\n"), std::string::npos);

  // Unlike the region way, the whole-image way writes an error line naming the missing file to the
  // log.
  auto missing = ocr_image_file(fake.engine(), fake.dir() / "nope.png", {"eng"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("не вдалося відкрити картинку: "));
  EXPECT_NE(fake.log().find("ПОМИЛКА " + (fake.dir() / "nope.png").string() + ": не вдалося відкрити картинку: "),
            std::string::npos);
}

}  // namespace
}  // namespace mir
