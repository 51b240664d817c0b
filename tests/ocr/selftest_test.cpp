/*
 * Checks the self-test output: the one-line summary of each recognition variant and the error
 * reports that stand in for a result. It also checks the command-line switch, which runs the
 * self-test with a FakeEngine found through PATH, writes the report and exits with zero.
 */
#include <gtest/gtest.h>

#include "image/encode.h"
#include "ocr/fake_engine.h"
#include "ocr/selftest.h"
#include "shell/setup.h"
#include "support/fake_app.h"

namespace mir {
namespace {

using test::read_text;
using test::tsv_word;

TEST(SelftestLine, FormatsConfidenceScoreAndLines) {
  // Confidence is shown rounded to a whole number (91.4 → 91), the score with one decimal
  // (91.4·10/14 ≈ 65.3), and each line break as a ⏎ between spaces.
  EXPECT_EQ(selftest_variant_line({"сірий, psm 7, ×2.0", OcrText{"Hello\nWorld", 10, 91.4f}}),
            "[сірий, psm 7, ×2.0] впевненість 91, оцінка 65.3: Hello \u23CE World\n");
  EXPECT_EQ(selftest_variant_line({"контраст, psm 6, ×1.0", OcrText{"--", 0, 40}}),
            "[контраст, psm 6, ×1.0] впевненість 40, оцінка -1.0: --\n");
  EXPECT_EQ(selftest_variant_line({"c", Result<OcrText>(err("boom"))}), "[c] ПОМИЛКА: boom\n");
}

TEST(SelftestReport, FailuresBecomeTheReport) {
  EXPECT_EQ(selftest_report(std::nullopt, "/x.png"), "ПОМИЛКА: Tesseract не знайдено");
  test::FakeEngine fake;
  fake.script("exit 0");
  const std::string report = selftest_report(fake.engine(), (fake.dir() / "missing.png").string());
  EXPECT_TRUE(report.starts_with("ПОМИЛКА: не вдалося відкрити картинку: ")) << report;
}

// The switch in the setup step, with the engine found through the environment
// and a stand-in program on PATH.
TEST(SelftestMode, WritesTheReportAndExitsWithZero) {
  test::FakeEngine fake;
  fake.script("cat > /dev/null; printf '" + tsv_word(1, 1, 1, "90", "Hello") + "'");
  // With PATH holding only the fake folder, the engine is found by its bare name, which the report
  // then shows as exe: tesseract.
  test::ScopedEnv path("PATH", fake.dir().path().string());
  test::ScopedEnv data("MIRELANTA_TESSDATA", fake.engine().tessdata.string());
  const std::string picture = (fake.dir() / "p.png").string();
  test::write_text(picture, *encode_png(Image(30, 20, std::vector<uint8_t>(30 * 20 * 4, 255)).view()));
  const std::string report = (fake.dir() / "report.txt").string();
  test::FakeApp app;

  run_ocr_selftest_if_asked(app, {"mirelanta", "--hidden"});  // no switch: nothing happens
  // The first argument is taken as the program path, so a switch in that place is not acted on.
  run_ocr_selftest_if_asked(app, {"--ocr-selftest"});          // the program path is no switch

  try {
    // A surplus argument after the two paths is ignored; the exit is observed as a thrown
    // ExitCalled carrying the code.
    run_ocr_selftest_if_asked(app, {"mirelanta", "--ocr-selftest", picture, report, "extra"});
    FAIL() << "no exit";
  } catch (const test::ExitCalled& e) {
    EXPECT_EQ(e.code, 0);
  }
  const std::string text = read_text(report);
  EXPECT_TRUE(text.starts_with("OK\nexe: tesseract\nмови: ukr,eng\n---\nHello\n---region---\nHello\n---variants---\n"))
      << text;
  EXPECT_NE(fake.log().find("Запуск 0.4.9: tesseract tesseract · мови: ukr,eng"), std::string::npos);

  // Without both paths: the engine line, no report, exit 0.
  std::filesystem::remove(report);
  EXPECT_THROW(run_ocr_selftest_if_asked(app, {"mirelanta", "--ocr-selftest", picture}), test::ExitCalled);
  EXPECT_FALSE(std::filesystem::exists(report));
}

}  // namespace
}  // namespace mir
