/*
 * Tests how find_ocr_engine finds the Tesseract program and its language folder. It can use a
 * resource folder in place when its path is ASCII, copy it into a per-user folder under
 * XDG_DATA_HOME when it is not, take the folder named by MIRELANTA_TESSDATA, or ask a tesseract
 * found on PATH with --list-langs. The EngineSearch fixture points the data home, the XDG data
 * folder and PATH into one temporary folder, so each test sees only the files it writes and reads
 * ocr.log from its own data home. The remaining tests cover the copy manifest, the
 * installed-language filter, the start line and the ASCII path check.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "image/digest.h"
#include "ocr/engine.h"
#include "support/temp_dir.h"

namespace mir {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Hashes a string's bytes, so manifest expectations can be built from the same content the test
// writes to files.
std::string sha_of(const std::string& s) {
  return sha256_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// A data home, a user data folder and a PATH of the test's own.
class EngineSearch : public ::testing::Test {
 protected:
  // Members are built in declaration order and dir_ is declared before the ScopedEnv members, so
  // the temporary folder exists when their values are computed from it.
  EngineSearch()
      : home_("MIRELANTA_HOME", (dir_ / "home").string()),
        xdg_("XDG_DATA_HOME", (dir_ / "xdg").string()),
        tessdata_env_("MIRELANTA_TESSDATA", std::nullopt),
        path_("PATH", (dir_ / "bin").string()) {
    // PATH points at this empty folder, so no tesseract is found on PATH until a test writes one
    // here.
    fs::create_directories(dir_ / "bin");
  }
  // A resource folder holding tesseract/tesseract and two language files.
  fs::path make_resources(const std::string& name) {
    const fs::path res = dir_ / name;
    // The script only exits 0; the copy test checks that the executable bit set on the next line
    // survives the copy.
    write_text(res / "tesseract" / "tesseract", "#!/bin/sh\nexit 0\n");
    ::chmod((res / "tesseract" / "tesseract").c_str(), 0755);
    // Each file gets a distinct size and fill byte, so the manifest and the copied contents can
    // tell them apart.
    write_text(res / "tesseract" / "libfoo.so", std::string(512, 'x'));
    write_text(res / "tesseract" / "tessdata" / "eng.traineddata", std::string(700, 'e'));
    write_text(res / "tesseract" / "tessdata" / "ukr.traineddata", std::string(300, 'u'));
    return res;
  }
  std::string log() const { return read_text(dir_ / "home" / "ocr.log"); }
  // The folder a resource tree with a non-ASCII path is copied into, under the test's XDG data
  // home.
  fs::path candidate() const { return dir_ / "xdg" / "Mirelanta" / "engine"; }

  TempDir dir_;
  ScopedEnv home_, xdg_, tessdata_env_, path_;
};

TEST_F(EngineSearch, AsciiResourceFolderIsUsedInPlace) {
  const fs::path res = make_resources("res");
  // An ASCII resource path is used directly: the engine points into res, nothing is logged and no
  // copy folder is made.
  auto engine = find_ocr_engine(res);
  ASSERT_TRUE(engine);
  EXPECT_EQ(*engine, (OcrEngine{res / "tesseract", res / "tesseract" / "tesseract", res / "tesseract" / "tessdata"}));
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(fs::exists(candidate()));
}

TEST_F(EngineSearch, NonAsciiResourceFolderIsCopiedOnceAndAgainWhenItChanges) {
  // The Cyrillic folder name makes the resource path non-ASCII, which forces the copy.
  const fs::path res = make_resources("Програма");
  const fs::path src = res / "tesseract";
  auto first = find_ocr_engine(res);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (OcrEngine{candidate(), candidate() / "tesseract", candidate() / "tessdata"}));
  EXPECT_EQ(read_text(candidate() / "tessdata" / "eng.traineddata"), std::string(700, 'e'));
  // The copied program must still be executable.
  EXPECT_TRUE(::access((candidate() / "tesseract").c_str(), X_OK) == 0);
  struct stat st {};
  ASSERT_EQ(::stat(candidate().c_str(), &st), 0);
  // The copy folder is private to the user: its permission bits are exactly 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string manifest = engine_manifest(src);
  // The marker file in the copy holds the source tree's manifest, and later searches compare
  // against it.
  EXPECT_EQ(read_text(candidate() / kEngineMarker), manifest);
  EXPECT_NE(log().find("Модуль розпізнавання скопійовано в " + candidate().string() + " (у шляху " + src.string() +
                       " є кирилиця)"),
            std::string::npos);

  // A matching marker: nothing copied, nothing logged.
  write_text(candidate() / "tessdata" / "ukr.traineddata", "stale");
  // Only the marker is compared with the source manifest, not the copied files, so the stale ukr
  // file in the copy stays as it is.
  const std::string log_before = log();
  EXPECT_EQ(find_ocr_engine(res), first);
  EXPECT_EQ(log(), log_before);
  EXPECT_EQ(read_text(candidate() / "tessdata" / "ukr.traineddata"), "stale");

  // Same size, other content: the hashes differ, so it is copied again.
  write_text(src / "tessdata" / "eng.traineddata", std::string(700, 'E'));
  // A recopy replaces the whole tree, which is why the stale ukr file is restored to its 300 'u'
  // bytes as well.
  EXPECT_EQ(find_ocr_engine(res), first);
  EXPECT_EQ(read_text(candidate() / "tessdata" / "eng.traineddata"), std::string(700, 'E'));
  EXPECT_EQ(read_text(candidate() / "tessdata" / "ukr.traineddata"), std::string(300, 'u'));

  // A marker with a line break after the manifest no longer matches.
  write_text(candidate() / kEngineMarker, engine_manifest(src) + "\n");
  // The marker is compared exactly, so one trailing newline is enough to force a recopy, which
  // restores libfoo.so.
  write_text(candidate() / "libfoo.so", "changed");
  EXPECT_EQ(find_ocr_engine(res), first);
  EXPECT_EQ(read_text(candidate() / "libfoo.so"), std::string(512, 'x'));
}

TEST_F(EngineSearch, NoUsableCopyFolderRunsFromTheOwnFolder) {
  const fs::path res = make_resources("Програма");
  struct Case {
    const char* what;
    fs::path xdg;
    bool failure_line;
  };
  write_text(dir_ / "blocked", "a file where the folder should be");
  // A non-ASCII candidate path is refused before any attempt to create it, so no failure line is
  // logged. A file standing where the folder should be makes creation fail, and that failure is
  // logged.
  std::vector<Case> cases = {
      {"candidate path not ASCII", dir_ / "дані", false},
      {"candidate cannot be created", dir_ / "blocked", true},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg.string());
    // The log is cleared so each case's lines are checked on their own.
    fs::remove(dir_ / "home" / "ocr.log");
    auto engine = find_ocr_engine(res);
    ASSERT_TRUE(engine) << c.what;
    EXPECT_EQ(engine->dir, res / "tesseract") << c.what;
    const std::string text = log();
    EXPECT_EQ(text.find("Не вдалося скопіювати модуль у " + (c.xdg / "Mirelanta" / "engine").string() + ": ") !=
                  std::string::npos,
              c.failure_line)
        << c.what << text;
    EXPECT_NE(text.find("Немає папки з латинською назвою для модуля — пробую з місця встановлення"), std::string::npos)
        << c.what;
  }
}

// With MIRELANTA_TESSDATA set, the program is the plain name "tesseract" and the engine folder
// comes from the value. For example "/opt/ocr/tessdata" gives "/opt/ocr", "tessdata" gives "", and
// both "/" and an empty value give ".". An empty value still counts as set.
TEST_F(EngineSearch, EnvironmentNamesTheLanguageFolder) {
  struct Case {
    std::string value;
    OcrEngine engine;
  };
  std::vector<Case> cases = {
      {"/opt/ocr/tessdata", {"/opt/ocr", "tesseract", "/opt/ocr/tessdata"}},
      {"tessdata", {"", "tesseract", "tessdata"}},
      {"/", {".", "tesseract", "/"}},
      {"", {".", "tesseract", ""}},
  };
  // This resource folder does not exist, so the resource route fails first and logs the missing
  // program path that is checked at the end.
  const fs::path res = dir_ / "empty-resources";
  for (const auto& c : cases) {
    ScopedEnv env("MIRELANTA_TESSDATA", c.value);
    EXPECT_EQ(find_ocr_engine(res), c.engine) << c.value;
  }
  EXPECT_NE(log().find("Tesseract не знайдено: " + (res / "tesseract" / "tesseract").string()), std::string::npos);
}

TEST_F(EngineSearch, SystemProgramTellsItsLanguageFolder) {
  EXPECT_EQ(find_ocr_engine(std::nullopt), std::nullopt);  // nothing on PATH

  const fs::path program = dir_ / "bin" / "tesseract";
  // The script answers only --list-langs and exits 9 otherwise. The expected language folder is
  // the quoted path from its first line, without the trailing slash.
  write_text(program, "#!/bin/sh\n[ \"$1\" = --list-langs ] || exit 9\n"
                      "echo 'List of available languages in \"/data/tess/5/tessdata/\" (2):'\necho eng\necho ukr\n");
  ::chmod(program.c_str(), 0755);
  // The engine folder is the PATH folder holding the program.
  EXPECT_EQ(find_ocr_engine(std::nullopt), (OcrEngine{dir_ / "bin", program, "/data/tess/5/tessdata"}));

  // A program that names no language folder yields no engine and leaves a log line.
  write_text(program, "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(find_ocr_engine(std::nullopt), std::nullopt);
  EXPECT_NE(log().find("Tesseract " + program.string() + " не назвав папку мовних файлів"), std::string::npos);
}

TEST_F(EngineSearch, InstalledLanguagesAndStartLine) {
  OcrEngine engine{dir_.path(), "tesseract", dir_ / "td"};
  // installed_languages keeps the requested order and duplicates and drops each language that has
  // no .traineddata file in the engine's language folder.
  EXPECT_EQ(installed_languages(engine, {"ukr", "eng", "rus"}), std::vector<std::string>{});
  write_text(dir_ / "td" / "eng.traineddata", "");
  write_text(dir_ / "td" / "rus.traineddata", "");
  EXPECT_EQ(installed_languages(engine, {"ukr", "eng", "rus", "eng"}),
            (std::vector<std::string>{"eng", "rus", "eng"}));
  // Only eng and rus have files in td, so only they appear after "мови:".
  EXPECT_EQ(engine_start_line(engine), "Запуск 0.4.9: tesseract tesseract · мови: eng,rus");
  EXPECT_EQ(engine_start_line(std::nullopt), "Запуск: модуль розпізнавання не знайдено");
  EXPECT_EQ(supported_ocr_langs(), (std::vector<std::string>{"ukr", "eng", "deu", "spa", "fra", "ita", "rus"}));
}

TEST_F(EngineSearch, ManifestListsPlainFilesOfBothFolders) {
  const fs::path d = dir_ / "eng";
  write_text(d / "tesseract", std::string(900, 't'));
  write_text(d / "a.so", std::string(512, 'a'));
  write_text(d / "tessdata" / "eng.traineddata", std::string(700, 'e'));
  write_text(d / "tessdata" / "configs" / "deep", "not listed");
  fs::create_symlink(d / "a.so", d / "link.so");
  // Manifest entries are name:size:sha256, sorted by name and joined by '|'. They come from the
  // top folder and tessdata only: configs/deep and the symlink link.so are left out.
  EXPECT_EQ(engine_manifest(d), "a.so:512:" + sha_of(std::string(512, 'a')) + "|eng.traineddata:700:" +
                                    sha_of(std::string(700, 'e')) + "|tesseract:900:" + sha_of(std::string(900, 't')));
  // A folder that does not exist gives an empty manifest.
  EXPECT_EQ(engine_manifest(dir_ / "missing"), "");
}

// The empty path counts as ASCII, while any byte of 128 or above fails, whether from UTF-8
// Cyrillic or a lone 0xff.
TEST(AsciiPath, EveryByteBelow128) {
  EXPECT_TRUE(is_ascii_path(""));
  EXPECT_TRUE(is_ascii_path("/home/user/app"));
  EXPECT_FALSE(is_ascii_path("/home/Олена/app"));
  EXPECT_FALSE(is_ascii_path("/home/\xff"));
}

}  // namespace
}  // namespace mir
