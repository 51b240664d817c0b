/*
 * Checks the layer that runs the Tesseract program. read_tsv turns its tab-separated word table
 * into text, a letter count and a character-weighted confidence. exit_status_text and
 * spawn_error_text turn process outcomes into messages, and tesseract_command builds the arguments
 * and environment. run_tesseract is then driven against FakeEngine scripts that either record what
 * they receive or misbehave on purpose: failing on standard input, crashing, hanging, flooding
 * standard error or writing too much. Each path through the call is then checked with its message
 * and log line.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <random>

#include "image/decode.h"
#include "ocr/fake_engine.h"
#include "ocr/tesseract.h"

namespace mir {
namespace {

using test::FakeEngine;
using test::read_text;
using test::tsv_word;

// The column header Tesseract writes first; read_tsv must yield no word for it.
const std::string kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

TEST(ReadTsv, JoinsWordsLinesAndBlocks) {
  struct Case {
    const char* what;
    std::string tsv;
    std::string text;
    uint64_t alnum;
    float conf;
  };
  // In tsv_word the first three numbers are block, paragraph and line, as the cases show: words
  // within a line are joined by a space, a new line or paragraph adds a line break, and a new
  // block adds a blank line. Rows whose level is not 5 or that have too few fields are skipped.
  // Unreadable block, paragraph or line numbers (q, empty, −3) become 0, so both words of that
  // case share one line.
  std::vector<Case> cases = {
      {"header only", kHeader, "", 0, 0},
      {"empty", "", "", 0, 0},
      {"one line", kHeader + tsv_word(1, 1, 1, "90", "Hello") + tsv_word(1, 1, 1, "80", "World"), "Hello World", 10,
       85},
      {"two lines of one paragraph", tsv_word(1, 1, 1, "90", "ab") + tsv_word(1, 1, 2, "90", "cd"), "ab\ncd", 4, 90},
      {"two paragraphs", tsv_word(1, 1, 1, "90", "ab") + tsv_word(1, 2, 1, "90", "cd"), "ab\ncd", 4, 90},
      {"two blocks", tsv_word(1, 1, 1, "90", "ab") + tsv_word(2, 1, 1, "90", "cd"), "ab\n\ncd", 4, 90},
      {"carriage returns", "5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t70\tOK\r\n", "OK", 2, 70},
      // A symbol word below 60 goes, at 60 or above stays; -1 always goes.
      {"dash at 40", tsv_word(1, 1, 1, "40", "\u2014"), "", 0, 0},
      {"dash at 75", tsv_word(1, 1, 1, "75", "\u2014"), "\u2014", 0, 75},
      {"word at -1", tsv_word(1, 1, 1, "-1", "Word"), "", 0, 0},
      {"unreadable confidence", tsv_word(1, 1, 1, "x9", "Word"), "", 0, 0},
      {"comma is no decimal point", tsv_word(1, 1, 1, "95,5", "Word"), "", 0, 0},
      {"low confidence letters stay", tsv_word(1, 1, 1, "12.5", "Їжак"), "Їжак", 4, 12.5f},
      // Weighted by characters: (90·1 + 60·4) / 5.
      {"weights", tsv_word(1, 1, 1, "90", "a") + tsv_word(1, 1, 1, "60", "abcd"), "a abcd", 5, 66},
      {"blank word skipped", tsv_word(1, 1, 1, "90", "  ") + tsv_word(1, 1, 1, "90", " x "), "x", 1, 90},
      {"other levels and short lines", "4\t1\t1\t1\t1\t0\t0\t0\t1\t1\t-1\t\n5\t1\t1\n", "", 0, 0},
      {"unreadable numbers count as 0", "5\t1\tq\t\t-3\t1\t0\t0\t1\t1\t90\tab\n" + tsv_word(0, 0, 0, "90", "cd"),
       "ab cd", 4, 90},
      {"garbage", "\x01\x02\tzz\n\t\t\t\n5\n%%%%\n", "", 0, 0},
  };
  for (const auto& c : cases) {
    // Confidence is averaged over characters, e.g. (90·5 + 80·5)/10 = 85 for Hello World, and
    // alnum counts code points, so Їжак counts 4.
    OcrText t = read_tsv(c.tsv);
    EXPECT_EQ(t.text, c.text) << c.what;
    EXPECT_EQ(t.alnum, c.alnum) << c.what;
    EXPECT_FLOAT_EQ(t.conf, c.conf) << c.what;
  }
}

TEST(ReadTsv, IgnoresTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The old name is copied before switching, because the pointer setlocale returns may be
  // overwritten by the next call.
  std::string saved = old ? old : "C";
  // If neither comma-decimal locale is installed, the check is skipped and the test passes without
  // it.
  if (std::setlocale(LC_NUMERIC, "uk_UA.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_FLOAT_EQ(read_tsv(tsv_word(1, 1, 1, "91.5", "Hi")).conf, 91.5f);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ExitStatusText, NamesCodeSignalAndMessage) {
  struct Case {
    const char* what;
    std::optional<int> code;
    int signal;
    std::string err;
    std::string text;
  };
  std::vector<Case> cases = {
      {"code 1 with a message", 1, 0, "  Error opening data file\n", "Error opening data file (код 1)"},
      {"code 3, silent", 3, 0, "", "Tesseract завершився з помилкою: код 3"},
      {"segmentation fault", std::nullopt, SIGSEGV, "",
       "Tesseract завершився з помилкою: перервано — збій пам’яті в Tesseract"},
      {"abort", std::nullopt, SIGABRT, "", "Tesseract завершився з помилкою: перервано — аварійне завершення Tesseract"},
      {"killed", std::nullopt, SIGKILL, "", "Tesseract завершився з помилкою: перервано"},
      {"message cut at 400 characters", 2, 0, std::string(500, 'e'), std::string(400, 'e') + " (код 2)"},
      {"invalid bytes replaced", 1, 0, "bad \xff byte", "bad \uFFFD byte (код 1)"},
  };
  // Standard error is trimmed and cut at 400 characters before the code suffix. With no message, a
  // generic text names the code, and a signal adds a hint only for SIGSEGV and SIGABRT.
  for (const auto& c : cases) {
    auto r = exit_status_text(c.code, c.signal, "out", c.err);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
  // On exit 0 the standard output is the result, with its invalid trailing byte replaced by
  // U+FFFD, and standard error is ignored.
  auto ok = exit_status_text(0, 0, "text \xc3", "noise");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "text \uFFFD");
}

TEST(SpawnErrorText, HintsAtTheCause) {
  EXPECT_EQ(spawn_error_text(ENOENT),
            std::string("не вдалося запустити Tesseract: ") + std::strerror(ENOENT) +
                " — tesseract не знайдено (перевстановіть програму)");
  EXPECT_NE(spawn_error_text(EACCES).find(" — доступ заборонено"), std::string::npos);
  // Only some errors get a hint; ENOMEM gets the bare system message.
  EXPECT_EQ(spawn_error_text(ENOMEM), std::string("не вдалося запустити Tesseract: ") + std::strerror(ENOMEM));
}

TEST(TesseractCommand, ArgumentsEnvironmentAndLanguageFolder) {
  OcrEngine inside{"/opt/m/tesseract", "/opt/m/tesseract/tesseract", "/opt/m/tesseract/tessdata"};
  // The working directory is the engine folder, and the language folder inside it is passed as the
  // relative name tessdata. TESSDATA_PREFIX still carries the absolute path, and OMP_THREAD_LIMIT
  // is 1.
  ChildSpec spec = tesseract_command(inside, "stdin", "ukr+eng", 6);
  EXPECT_EQ(spec.args, (std::vector<std::string>{"stdin", "stdout", "-l", "ukr+eng", "--psm", "6", "--tessdata-dir",
                                                 "tessdata", "-c", "tessedit_create_tsv=1", "-c",
                                                 "tessedit_create_txt=0"}));
  EXPECT_EQ(spec.cwd, inside.dir);
  EXPECT_EQ(spec.program, inside.exe);
  EXPECT_NE(std::find(spec.env.begin(), spec.env.end(), std::pair<std::string, std::string>{"TESSDATA_PREFIX", "/opt/m/tesseract/tessdata"}),
            spec.env.end());
  EXPECT_NE(std::find(spec.env.begin(), spec.env.end(), std::pair<std::string, std::string>{"OMP_THREAD_LIMIT", "1"}),
            spec.env.end());

  // A bare program name, or language data outside the folder: as given.
  OcrEngine env{"/data", "tesseract", "/data/tessdata"};
  // args[7] is the value after --tessdata-dir: with a bare program name, or with language data
  // outside the engine folder, it is the path as given.
  EXPECT_EQ(tesseract_command(env, "/tmp/x.png", "eng", 3).args[7], "/data/tessdata");
  OcrEngine system{"/usr/bin", "/usr/bin/tesseract", "/usr/share/tesseract-ocr/5/tessdata"};
  EXPECT_EQ(tesseract_command(system, "stdin", "eng", 3).args[7], "/usr/share/tesseract-ocr/5/tessdata");
}

GrayImage noise(uint32_t w, uint32_t h) {
  // A fixed seed makes every run draw the same picture. Random pixels also compress poorly, so the
  // 1500×1500 picture in the fault cases makes a PNG far larger than a pipe holds.
  std::mt19937 rng(3);
  GrayImage g(w, h);
  for (auto& p : g.pixels) p = static_cast<uint8_t>(rng());
  return g;
}

TEST(RunTesseract, HandsThePictureOnStdinWithTheCommandLine) {
  FakeEngine fake;
  const auto d = fake.dir().path();
  // The script saves its standard input, arguments, environment, working directory and the list of
  // its open descriptors, then answers one word.
  fake.script("cat > '" + (d / "stdin.png").string() + "'\nprintf '%s\\n' \"$@\" > '" + (d / "args.txt").string() +
              "'\nenv > '" + (d / "env.txt").string() + "'\npwd > '" + (d / "cwd.txt").string() + "'\nls /proc/$$/fd > '" +
              (d / "fds.txt").string() + "'\nprintf '" + tsv_word(1, 1, 1, "91", "Привіт") + "'");
  // A descriptor this process leaves open without close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  GrayImage picture = noise(300, 200);
  // deu is asked for, but only ukr+eng reach the -l argument, as the recorded arguments show.
  auto r = run_tesseract(fake.engine(), picture, {"ukr", "deu", "eng"}, 7, "label");
  ::close(leaked);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "Привіт");
  EXPECT_EQ(r->alnum, 6u);

  auto png = decode_image_file(d / "stdin.png");
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 300u);
  // The PNG reads back as RGBA, so gray pixel 7 is compared with the first channel of pixel 7, at
  // byte 28.
  EXPECT_EQ(png->pixels[4 * 7], picture.pixels[7]);
  EXPECT_EQ(read_text(d / "args.txt"),
            "stdin\nstdout\n-l\nukr+eng\n--psm\n7\n--tessdata-dir\ntessdata\n-c\ntessedit_create_tsv=1\n-c\n"
            "tessedit_create_txt=0\n");
  EXPECT_NE(read_text(d / "env.txt").find("OMP_THREAD_LIMIT=1\n"), std::string::npos);
  EXPECT_NE(read_text(d / "env.txt").find("TESSDATA_PREFIX=" + (d / "tessdata").string() + "\n"), std::string::npos);
  EXPECT_EQ(read_text(d / "cwd.txt"), d.string() + "\n");
  const std::string fds = read_text(d / "fds.txt");
  // The descriptor left open above must not appear in the child's list, so run_tesseract keeps
  // inherited descriptors from reaching the engine.
  EXPECT_EQ(fds.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

TEST(RunTesseract, MissingLanguagesStartNothing) {
  FakeEngine fake({"rus"});
  fake.script("touch '" + (fake.dir() / "ran").string() + "'");
  // The fake engine holds only rus data, so the request fails before any process starts, as the
  // absent ran file shows, and the log line names the label.
  auto r = run_tesseract(fake.engine(), GrayImage(5, 5, 255), {"ukr", "eng"}, 3, "shot.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "немає мовних файлів у " + fake.engine().tessdata.string());
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "ran"));
  EXPECT_NE(fake.log().find("ПОМИЛКА shot.png: немає мовних файлів у "), std::string::npos);
}

TEST(RunTesseract, FileWayRescuesAFailedStdinWay) {
  FakeEngine fake;
  const auto d = fake.dir().path();
  // The script fails whenever its first argument is stdin; otherwise it copies the file it is
  // given and records that file's folder listing and path.
  fake.script("if [ \"$1\" = stdin ]; then echo 'cannot read stdin' >&2; exit 1; fi\n"
              "cp \"$1\" '" + (d / "file.png").string() + "'\nls -ld \"$(dirname \"$1\")\" > '" + (d / "folder.txt").string() +
              "'\necho \"$1\" > '" + (d / "path.txt").string() + "'\nprintf '" + tsv_word(1, 1, 1, "88", "ok") + "'");
  auto r = run_tesseract(fake.engine(), noise(40, 30), {"eng"}, 3, "pic.png");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "ok");
  EXPECT_NE(fake.log().find("pic.png: stdin не спрацював (cannot read stdin (код 1)), файл — так"), std::string::npos);
  // The file lay in a private folder of its own, gone afterwards.
  EXPECT_TRUE(decode_image_file(d / "file.png"));
  // drwx------ means only the owner may enter the folder; its name carries this process's id, and
  // the folder is removed after the run.
  EXPECT_EQ(read_text(d / "folder.txt").substr(0, 10), "drwx------");
  const std::filesystem::path used(test::read_text(d / "path.txt").substr(0, read_text(d / "path.txt").size() - 1));
  EXPECT_NE(used.filename().string().find("mirelanta-ocr-" + std::to_string(::getpid()) + "-"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(used.parent_path()));
}

TEST(RunTesseract, BothWaysFailingLogSixLines) {
  FakeEngine fake;
  fake.script("echo 'Failed loading language' >&2\nexit 1");
  // Both ways fail, so the returned error is the file way's. The log gains a block naming the
  // program path and whether it exists, the language folder, the languages joined in the order
  // given, and each way's message.
  auto r = run_tesseract(fake.engine(), noise(20, 20), {"eng", "ukr"}, 3, "x.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed loading language (код 1)");
  const std::string log = fake.log();
  EXPECT_NE(log.find("ПОМИЛКА x.png\n  tesseract: " + fake.engine().exe.string() + " (є: true)\n  tessdata: " +
                     fake.engine().tessdata.string() + " · мови: eng+ukr\n  спосіб stdin: Failed loading language (код 1)\n"
                     "  спосіб файл: Failed loading language (код 1)\n"),
            std::string::npos)
      << log;
}

TEST(RunTesseract, FaultsOfTheEngine) {
  struct Case {
    const char* what;
    std::string script;
    EngineLimits limits;
    std::string error;
  };
  EngineLimits quick;
  // 1500 ms shows in the message as 1 s, so the limit is reported in whole seconds.
  quick.time = std::chrono::milliseconds(1500);
  std::vector<Case> cases = {
      {"crash", "kill -SEGV $$", {}, "Tesseract завершився з помилкою: перервано — збій пам’яті в Tesseract"},
      // Exits at once without reading a picture far larger than a pipe holds.
      {"dies while fed", "exit 3", {}, "Tesseract завершився з помилкою: код 3"},
      {"huge standard error", "head -c 20000000 /dev/zero | tr '\\0' e >&2; exit 2", {},
       std::string(400, 'e') + " (код 2)"},
      {"hangs", "exec sleep 60", quick, "Tesseract не завершився за 1 с — зупинено"},
      {"missing program", "", {}, ""},
  };
  for (auto& c : cases) {
    FakeEngine fake;
    // This case writes no script, so the program is missing and the spawn fails with ENOENT.
    if (c.script.empty()) {
      auto r = run_tesseract(fake.engine(), noise(10, 10), {"eng"}, 3, "p");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), spawn_error_text(ENOENT)) << c.what;
      continue;
    }
    fake.script(c.script);
    // The large noise picture keeps the feeder writing while the script exits, floods standard
    // error or hangs; each case must end with its message rather than block.
    auto r = run_tesseract(fake.engine(), noise(1500, 1500), {"eng"}, 3, "p", c.limits);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(RunTesseract, GarbageAndOverlongOutput) {
  FakeEngine fake;
  // 300 000 random bytes need not make sense; the run only has to succeed.
  fake.script("head -c 300000 /dev/urandom; printf '\\n'");
  auto garbage = run_tesseract(fake.engine(), noise(10, 10), {"eng"}, 3, "g");
  ASSERT_TRUE(garbage) << garbage.error();

  // Only whole lines of a word list cut at the bound are read.
  std::string words;
  for (int i = 0; i < 400; ++i) words += tsv_word(1, 1, 1, "90", "word" + std::to_string(i));
  test::write_text(fake.dir() / "words.tsv", words);
  fake.script("cat '" + (fake.dir() / "words.tsv").string() + "'");
  EngineLimits small;
  small.out_bytes = 1000;
  auto cut = run_tesseract(fake.engine(), noise(10, 10), {"eng"}, 3, "c", small);
  ASSERT_TRUE(cut) << cut.error();
  // kept ends at the last line break within the first 1000 bytes, which is the part read_tsv is
  // expected to see.
  const std::string kept = words.substr(0, words.rfind('\n', 999) + 1);
  EXPECT_EQ(cut->text, read_tsv(kept).text);
  EXPECT_FALSE(cut->text.empty());
  EXPECT_NE(fake.log().find("c: вивід Tesseract обрізано до 1000 байтів"), std::string::npos);
}

}  // namespace
}  // namespace mir
