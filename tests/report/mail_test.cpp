/*
 * Tests for mailing reports. mailto_url builds a percent-encoded link, and check_report_path
 * admits only archives inside the library's reports folder. report_mail and report_reveal check
 * the path first, then ask a fake launcher to open the draft or show the file.
 */
#include "report/mail.h"

#include <gtest/gtest.h>

#include "report/archive.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

TEST(Mailto, PartsArePercentEncodedAsWritten) {
  // Each UTF-8 byte becomes an uppercase %XX. In the subject and body ':' and '@' are encoded; in
  // the address '@' stays but '+' does not. LF is sent as %0D%0A.
  EXPECT_EQ(mailto_url("help@mirelanta.example", "Звіт: a@b", "x y\nz@w"),
            "mailto:help@mirelanta.example?subject=%D0%97%D0%B2%D1%96%D1%82%3A%20a%40b"
            "&body=x%20y%0D%0Az%40w");
  EXPECT_EQ(mailto_url("", "s", ""), "mailto:?subject=s&body=");
  // CR LF stays one pair; a lone CR stays; unreserved signs pass.
  EXPECT_EQ(mailto_url("a+b@c", "-_.~!", "a\r\nb\rc\n"),
            "mailto:a%2Bb@c?subject=-_.~%21&body=a%0D%0Ab%0Dc%0D%0A");
}

TEST(Mailto, TheBodyIsCutTo1500CharactersBeforeItsLineEnds) {
  std::string body;
  // Each "ї\n" counts as two characters, so the cut to 1500 keeps 750 pairs. Only after the cut
  // does each LF grow to CRLF, giving 750 copies of `one`.
  for (int i = 0; i < 1000; ++i) body += "ї\n";  // 2000 characters
  std::string url = mailto_url("", "", body);
  std::string encoded = url.substr(url.find("&body=") + 6);
  std::string one = "%D1%97%0D%0A";
  std::string want;
  for (int i = 0; i < 750; ++i) want += one;
  EXPECT_EQ(encoded, want);
}

struct ReportPaths : ::testing::Test {
  LibraryFixture fx;
  fs::path library = fx.library();  // the fixture's own is moved away by share()
  fs::path reports = reports_dir(library);
  fs::path archive = reports / "Mirelanto-report-2024-01-02-030405.zip";
  SharedLibrary lib;
  FakeLauncher launcher;

  void SetUp() override {
    fs::create_directories(reports);
    // The archive only needs to exist as a file inside the reports folder, so two bytes are
    // enough.
    write_text(archive, "PK");
    lib = fx.share();
  }
};

TEST_F(ReportPaths, OnlyZipArchivesOfTheReportsFolderAreAccepted) {
  TempDir other;
  write_text(other / "Mirelanto-report-x.zip", "PK");
  write_text(reports / "Upper.ZIP", "PK");
  write_text(reports / "notes.txt", "x");
  write_text(library / "00000000000000aa.png", "png");
  fs::create_symlink(other / "Mirelanto-report-x.zip", reports / "link.zip");
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {archive.string(), true},
      {(reports / ".." / "reports" / archive.filename()).string(), true},
      {(reports / "." / "" / archive.filename()).string(), true},
      {(library / "00000000000000aa.png").string(), false},
      {(other / "Mirelanto-report-x.zip").string(), false},
      {(reports / "link.zip").string(), false},  // leads out of the folder
      {(reports / "Upper.ZIP").string(), false},
      {(reports / "notes.txt").string(), false},
      {(reports / "missing.zip").string(), false},
      {reports.string(), false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = check_report_path(library, c.path);
    EXPECT_EQ(r.ok(), c.ok) << c.path;
    // On success the result is the canonical path of the archive.
    if (r.ok()) EXPECT_EQ(*r, fs::canonical(archive));
    else EXPECT_EQ(r.error(), "ERR:not_found") << c.path;
  }
  fs::remove_all(reports);
  // Once the folder is gone, even the archive's own path is refused.
  EXPECT_FALSE(check_report_path(library, archive.string()).ok());  // no reports folder yet
}

TEST_F(ReportPaths, MailOpensTheDraftThenShowsTheArchive) {
  ASSERT_TRUE(report_mail(launcher, lib, (reports / ".." / "reports" / archive.filename()).string(),
                          "a@b.c", "S", "B").ok());
  // The draft opens first, and the archive is then revealed by its canonical path.
  EXPECT_EQ(launcher.opened, std::vector<std::string>{"mailto:a@b.c?subject=S&body=B"});
  EXPECT_EQ(launcher.revealed, std::vector<std::string>{fs::canonical(archive).string()});

  auto refused = report_mail(launcher, lib, (library / "x.png").string(), "", "", "");
  EXPECT_EQ(refused.error(), "ERR:not_found");
  EXPECT_EQ(launcher.opened.size(), 1u);
}

TEST_F(ReportPaths, AFailedDraftRevealsNothingAndRevealAlone) {
  const std::string whole = fs::canonical(archive).string();
  // A NoProgram failure appears in the error as "no_program", followed by the canonical path.
  launcher.fail = LaunchFailure{LaunchFailure::Why::NoProgram, "Operation not supported"};
  auto st = report_mail(launcher, lib, archive.string(), "", "", "");
  EXPECT_EQ(st.error(), "ERR:mail|no_program|" + whole);
  EXPECT_TRUE(launcher.revealed.empty());

  st = report_reveal(launcher, lib, archive.string());
  EXPECT_EQ(st.error(), "ERR:reveal|no_program|" + whole);
  launcher.fail.reset();
  ASSERT_TRUE(report_reveal(launcher, lib, archive.string()).ok());
  EXPECT_EQ(launcher.revealed.back(), fs::canonical(archive).string());
  EXPECT_EQ(report_reveal(launcher, lib, "/etc/passwd").error(), "ERR:not_found");
  EXPECT_EQ(launcher.opened.size(), 1u);  // only the draft that failed
}

}  // namespace
}  // namespace mir::test
