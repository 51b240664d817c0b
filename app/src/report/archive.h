// The problem-report archive: report.txt (description, program information,
// what is attached), up to five pictures and, when allowed, the log tails, in
// one zip in the reports folder of the library's metadata folder. Only the ten
// newest archives are kept; older ones go to the desktop's trash.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "library/state.h"
#include "report/program_info.h"

namespace mir {

class Trash;

inline constexpr std::size_t kReportMaxImages = 5;
inline constexpr std::uint64_t kReportMaxImageBytes = 20'971'520;
inline constexpr std::uint64_t kReportLogTailBytes = 262'144;

// Every key optional (empty text, empty list, false).
struct ReportInput {
  std::string kind, text, steps, contact;
  std::vector<std::string> shots, files;
  bool with_log = false;
  UiInfo ui;
};
Result<ReportInput> read_report_input(const OrderedJson& v);

struct ReportResult {
  std::string path;
  std::string name;
  std::uint64_t bytes = 0;
  unsigned images = 0;
};
OrderedJson report_result_json(const ReportResult& r);

std::filesystem::path reports_dir(const std::filesystem::path& library);

// The last path component with every character that is not alphanumeric or
// ".", "-", "_", " " turned into "_", cut to 80 characters; "image.png" when
// there is none.
std::string attachment_name(const std::filesystem::path& path);

// What the archive is made of, gathered while holding the library lock.
struct ReportSources {
  std::string program_info;
  std::vector<std::string> pictures;  // the shots' files, then the files given
  std::filesystem::path reports_dir;
  std::filesystem::path data_home;    // where the logs are
  std::time_t when = 0;               // names the archive and dates the report
};

struct ReportPicture {
  std::filesystem::path path;
  std::string entry;    // "screens/<n>-<name>"
  std::uint64_t bytes;  // as checked; a file that grew past it stops the report
};

// Everything decided before the archive is written: its name, report.txt,
// the pictures accepted and the log tails read.
struct ReportPlan {
  std::filesystem::path reports_dir;
  std::string name;    // Mirelanto-report-<local time>.zip
  std::string report;  // report.txt without its byte order mark
  std::vector<ReportPicture> pictures;
  std::vector<std::pair<std::string, std::string>> logs;  // entry name, text
};

// "ERR:report_empty" for a description under three characters; looks at the
// pictures (never reading one) and reads the log tails.
Result<ReportPlan> plan_report(const ReportInput& input, const ReportSources& sources);

// Writes the archive through "<name>.part", then keeps the ten newest. Every
// picture must still be the regular file it was checked to be and may not
// have grown; otherwise nothing is left behind and the answer is "ERR:report|…".
Result<ReportResult> write_report(const ReportPlan& plan, Trash& trash);

// Both, without the library lock.
Result<ReportResult> build_report_zip(const ReportInput& input, const ReportSources& sources,
                                      Trash& trash);

// Command `make_report`: gathers under the lock, writes after releasing it.
Result<ReportResult> make_report(const SharedLibrary& lib, const ReportInput& input,
                                 ProgramFacts facts, Trash& trash);

}  // namespace mir
