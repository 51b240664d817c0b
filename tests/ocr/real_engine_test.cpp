// The installed Tesseract on pictures drawn by the test itself.
#include <gtest/gtest.h>

#include "common/unicode.h"
#include "ocr/commands.h"
#include "ocr/recognize.h"
#include "ocr/selftest.h"
#include "support/render/text_render.h"
#include "support/temp_dir.h"

namespace mir {
namespace {

using test::Page;
using test::TextBlock;

class RealEngine : public ::testing::Test {
 protected:
  // The members are built in declaration order, so dir_ exists before home_ points the home
  // variable into it. Both variables are set before the body looks for the engine, and the
  // tessdata variable is cleared so the caller's environment cannot steer the search.
  RealEngine() : home_("MIRELANTA_HOME", (dir_ / "home").string()), env_("MIRELANTA_TESSDATA", std::nullopt) {
    engine_ = find_ocr_engine(std::nullopt);
  }
  // Without an installed engine, every test here fails at this assertion rather than being
  // skipped.
  void SetUp() override { ASSERT_TRUE(engine_) << "the set-up installs tesseract-ocr"; }
  std::string draw(const std::string& name, const Page& page) {
    const std::string path = (dir_ / name).string();
    test::write_page_png(page, path);
    return path;
  }
  // Case is folded on both sides and any substring counts, so a word also matches inside a longer
  // recognized one.
  static bool has(const std::string& text, const std::string& word) {
    return lower_full(text).find(lower_full(word)) != std::string::npos;
  }

  test::TempDir dir_;
  test::ScopedEnv home_, env_;
  std::optional<OcrEngine> engine_;
  const std::vector<std::string> langs_{"ukr", "eng"};
};

// The dark flag swaps both the background and the ink of the text lines, so the same words are
// read in both polarities.
Page settings_page(bool dark) {
  Page p;
  p.width = 900, p.height = 260;
  p.background_rgb = dark ? 0x1e1e1e : 0xffffff;
  const uint32_t ink = dark ? 0xdddddd : 0x202020;
  p.blocks = {
      {24, 20, "Налаштування програми", 22, true, false, 0, ink},
      {24, 70, "Automatic backup every Monday morning", 17, false, false, 0, ink},
      {24, 110, "Зберігати знімки протягом чотирнадцяти днів", 17, false, false, 0, ink},
      {40, 190, "Зберегти", 16, false, true, 0x2b579a, 0xffffff},
  };
  return p;
}

TEST_F(RealEngine, WholePictureLightAndDark) {
  for (bool dark : {false, true}) {
    auto r = ocr_image_file(*engine_, draw(dark ? "dark.png" : "light.png", settings_page(dark)), langs_);
    ASSERT_TRUE(r) << r.error();
    for (const char* word : {"Налаштування", "програми", "Automatic", "backup", "Monday", "знімки", "чотирнадцяти",
                             "Зберегти"}) {
      EXPECT_TRUE(has(r->text, word)) << (dark ? "dark: " : "light: ") << word << "\n" << r->text;
    }
    // The title is expected to be exactly the page's first line.
    EXPECT_EQ(r->title, "Налаштування програми") << r->text;
    EXPECT_TRUE(r->has_text);
  }
}

TEST_F(RealEngine, RegionFindsOnlyItsWords) {
  Page p;
  p.width = 1000, p.height = 400;
  p.blocks = {{30, 30, "Alpha Bravo Charlie", 20},
              {560, 300, "Квитанція оплачена", 20},
              {30, 300, "Delta Echo", 20}};
  // On this 1000×400 page, the region 0.5, 0.6, 0.5, 0.4 spans x 500–1000 and y 240–400. It holds
  // the block at (560, 300) but neither the one at x 30 at the same height nor the top line.
  const std::string path = draw("region.png", p);
  // The lower right quarter.
  auto r = recognize_region(*engine_, path, langs_, 0.5, 0.6, 0.5, 0.4);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(has(*r, "Квитанція")) << *r;
  EXPECT_TRUE(has(*r, "оплачена")) << *r;
  for (const char* other : {"Alpha", "Bravo", "Delta", "Echo"}) EXPECT_FALSE(has(*r, other)) << *r;
}

TEST_F(RealEngine, SelfTestPasses) {
  Page p;
  p.width = 420, p.height = 90;
  p.blocks = {{16, 24, "Hello World", 24}};
  const std::string report = (dir_ / "report.txt").string();
  run_selftest(engine_, draw("self.png", p), report);
  const std::string text = test::read_text(report);
  // The language line lists seven languages although langs_ holds two, so the self-test reports a
  // list of its own rather than the fixture's.
  EXPECT_TRUE(text.starts_with("OK\nexe: " + engine_->exe.string() + "\nмови: ukr,eng,deu,spa,fra,ita,rus\n---\n"))
      << text;
  EXPECT_NE(text.find("Hello World\n---region---\nHello World\n---variants---\n[сірий, psm 7, ×"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n[контраст, psm 7, ×"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(": Hello World\n")) << text;
}

TEST_F(RealEngine, MissingLanguageAnswersTheLanguageFolder) {
  // The unknown language is refused with the language-folder error; the next check needs the
  // installed data to cover every supported language.
  auto r = run_tesseract(*engine_, GrayImage(40, 20, 255), {"xyz"}, 3, "probe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "немає мовних файлів у " + engine_->tessdata.string());
  EXPECT_EQ(ocr_langs(engine_), supported_ocr_langs());
}

}  // namespace
}  // namespace mir
