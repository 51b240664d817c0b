/*
 * Builds problem-report ZIP archives. make_report reads program facts and shot paths under the
 * library lock. plan_report then checks the description, picks pictures and logs, and composes the
 * CRLF report text. write_report writes "<name>.part" through libzip under a process-wide mutex,
 * renames it into place and moves reports beyond the newest ten to the trash. Pictures are checked
 * while planning but read only when the archive closes, by PictureReader, which refuses a file
 * that has grown past its checked size. Text entries are held in memory until then.
 */
#include "report/archive.h"

#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/data_home.h"
#include "common/files.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "library/paths.h"
#include "common/text_analysis.h"
#include "platform/trash.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// Each existing log is named in the report, and with with_log set its tail is added as
// "logs/<name>.txt".
constexpr const char* kLogFiles[] = {"ocr.log", "ocr.old.log", "host.log"};
// After a report is written, any .zip files beyond this many are moved to the trash, oldest by
// name first.
constexpr std::size_t kKeptReports = 10;
// The UTF-8 byte order mark that starts every text entry in the archive.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

Error report_error(std::string_view why) { return err("ERR:report|" + std::string(why)); }

// Divides by 1048576, so 5242880 bytes gives "5.0 МБ".
std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} МБ", static_cast<double>(bytes) / 1048576.0);
}

// "+hh:mm" of the local time `tm`.
std::string utc_offset(const std::tm& tm) {
  // tm_gmtoff counts seconds east of UTC: -12600 gives "-03:30".
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::string format_tm(const std::tm& tm, const char* pattern) {
  char buf[64];
  // strftime gives 0 when the result does not fit in 64 bytes, which makes the string empty.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Any kind other than "idea" or "ux", empty included, is shown as an error report.
std::string_view kind_text(const std::string& kind) {
  if (kind == "idea") return "Пропозиція";
  if (kind == "ux") return "Незручність";
  return "Помилка";
}

// ".PNG" passes because the comparison is lower-case. A bare "." and invalid UTF-8 are rejected
// before lower-casing.
bool picture_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
  ext = lower_full(ext.substr(1));
  for (const char* ok : {"png", "jpg", "jpeg", "webp", "bmp", "gif", "jfif"})
    if (ext == ok) return true;
  return false;
}

// The same path component by component: repeated separators and "." parts
// make no difference.
bool same_path(const fs::path& a, const fs::path& b) {
  // Only empty and "." parts are dropped: "a//b/./c" equals "a/b/c", but "a/../b" does not equal
  // "b", and a relative path never equals an absolute one.
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p)
      if (part != "." && !part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

struct Choice {
  std::vector<ReportPicture> accepted;
  std::vector<std::string> skipped;  // messages
};

// The limit is checked before duplicates, so a duplicate arriving after the limit is listed as
// skipped. Earlier duplicates are dropped silently. stat follows links.
Choice choose_pictures(const std::vector<std::string>& candidates) {
  Choice c;
  for (const std::string& text : candidates) {
    fs::path path(text);
    std::string name = attachment_name(path);
    if (c.accepted.size() >= kReportMaxImages) {
      c.skipped.push_back(fmt::format("{} — понад {} картинок", name, kReportMaxImages));
      continue;
    }
    if (std::any_of(c.accepted.begin(), c.accepted.end(),
                    [&](const ReportPicture& p) { return same_path(p.path, path); }))
      continue;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      c.skipped.push_back(fmt::format("{} — файлу немає", name));
      continue;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    // A FIFO or a device under a picture's name would block the reader.
    if (!S_ISREG(st.st_mode) || !picture_extension(path)) {
      c.skipped.push_back(fmt::format("{} — не картинка ({} байт)", name, size));
      continue;
    }
    if (size > kReportMaxImageBytes) {
      c.skipped.push_back(fmt::format("{} — завеликий ({})", name, megabytes(size)));
      continue;
    }
    // The 1-based prefix keeps entries distinct when two files sanitise to the same name:
    // "screens/1-a.png", "screens/2-a.png".
    std::string entry = fmt::format("screens/{}-{}", c.accepted.size() + 1, name);
    c.accepted.push_back({path, std::move(entry), size});
  }
  return c;
}

// CR LF after every line: line ends inside the user's texts too, a lone CR stays.
std::string crlf_text(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += "\r\n";
    joined += lines[i];
  }
  std::string out;
  out.reserve(joined.size() + joined.size() / 16);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n') continue;
    if (joined[i] == '\n') out += '\r';
    out += joined[i];
  }
  return out;
}

// The last 256 KiB of a log as text; none when it cannot be read.
std::optional<std::string> log_tail(const fs::path& file) {
  auto opened = open_regular_file(file, Links::Follow);
  if (!opened) return std::nullopt;
  const UniqueFd& fd = opened->fd;
  const std::uint64_t size = opened->size;
  // For a 300 KiB log the read starts 44 KiB in and takes the last 256 KiB; a smaller log is read
  // whole.
  std::uint64_t start = size > kReportLogTailBytes ? size - kReportLogTailBytes : 0;
  std::string bytes(size - start, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    // Interrupted reads are retried. A file that shrank since it was opened ends the loop at n ==
    // 0, and the text is cut to what was read.
    ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got,
                        static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // Lossy decoding, because the cut may split a multi-byte character.
  std::string text = utf8_lossy(bytes);
  if (size > kReportLogTailBytes) {
    // Only a cut log loses its partial first line and gains the marker; if there is no line break,
    // the text stays whole.
    if (auto lf = text.find('\n'); lf != std::string::npos)
      text = "… (раніші записи пропущено)\n" + text.substr(lf + 1);
  }
  return hide_user_profile(text);
}

// A picture read when the archive is written: opened without blocking, must
// be a regular file, and may not hold more than it held when it was checked.
struct PictureReader {
  // Points into plan.pictures, which must outlive the archive until it is closed.
  const ReportPicture* picture;
  UniqueFd fd;
  // Bytes read since the last open; compared against the checked size.
  std::uint64_t done = 0;
  zip_error_t error{};
  // The first failure message only; write_zip prefers it to libzip's own text.
  std::string failure;

  explicit PictureReader(const ReportPicture* p) : picture(p) { zip_error_init(&error); }
  ~PictureReader() { zip_error_fini(&error); }
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;

  // Sets libzip's error for ZIP_SOURCE_ERROR and keeps the first message, so the root cause
  // survives later failures.
  zip_int64_t fail(int ze, int sys, std::string why) {
    zip_error_set(&error, ze, sys);
    if (failure.empty()) failure = picture->path.string() + ": " + why;
    return -1;
  }

  // C trampoline for zip_source_function; `self` is the PictureReader given when the source was
  // made.
  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<PictureReader*>(self)->handle(data, len, cmd);
  }

  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN: {
        auto file = open_regular_file(picture->path, Links::Follow);
        if (!file) return fail(ZIP_ER_OPEN, file.fault.errnum, file.fault.text());
        fd = std::move(file->fd);
        // Reset so that a reopened source counts from zero.
        done = 0;
        return 0;
      }
      case ZIP_SOURCE_READ: {
        ssize_t n;
        do n = ::read(fd.get(), data, len);
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail(ZIP_ER_READ, errno, os_error_text(errno));
        done += static_cast<std::uint64_t>(n);
        // Growth is caught once the running total passes the checked size; a file that shrank just
        // ends early.
        if (done > picture->bytes)
          return fail(ZIP_ER_READ, 0, "файл виріс після перевірки (" +
                                          std::to_string(picture->bytes) + " байт)");
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        fd = UniqueFd();
        return 0;
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL, 0, "stat");
        // The size as checked: the archive needs no large-file records.
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = picture->bytes;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        // The list ends at -1; commands that are not listed fall to the default branch.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

struct ZipDiscard {
  // Frees the archive without writing it, on every early return; after a successful zip_close the
  // pointer is released instead.
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Adds one entry stored as it is, dated 1980-01-01 00:00:00, mode 0644.
Status add_entry(zip_t* zip, const std::string& name, zip_source_t* source) {
  if (!source) return err(zip_strerror(zip));
  zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive did not take ownership of the source, so it is freed here.
    zip_source_free(source);
    return err(zip_strerror(zip));
  }
  auto i = static_cast<zip_uint64_t>(index);
  // DOS date fields are years since 1980 (bits 9+), month (bits 5–8) and day (bits 0–4); with time
  // 0 that is 1980-01-01 00:00:00. Fixed stamps keep the entries independent of file times.
  constexpr zip_uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;
  if (zip_set_file_compression(zip, i, ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_dostime(zip, i, 0, kDosDate1980, 0) != 0 ||
      zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0)
    return err(zip_strerror(zip));
  return {};
}

// Writes the archive to `part`; on failure the caller removes it.
Status write_zip(const fs::path& part, const ReportPlan& plan) {
  {
    // The archive holds the log and screenshots; libzip keeps the mode of the
    // file it replaces. Whatever stands at the ".part" name makes way first, so
    // neither a link nor a FIFO there is written through or waited on.
    if (auto cleared = clear_away(part); !cleared) return std::move(cleared).take_error();
    // Creates the new file with the private mode before libzip opens it, so the archive keeps that
    // mode; the descriptor closes at the end of this block.
    auto fd = open_for_writing(part, WriteOpen::New, kPrivateFileMode);
    if (!fd) return err(part.string() + ": " + fd.fault.text());
  }
  // Sources read their bytes only when the archive is closed, so what they
  // read from outlives the archive (declared first, destroyed last).
  std::deque<std::string> texts;
  // Deques keep element addresses stable on emplace_back; the sources hold &r and text pointers
  // until zip_close.
  std::deque<PictureReader> readers;
  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!zip) {
    // Turns libzip's open error code into text.
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return err(part.string() + ": " + text);
  }
  auto add_text = [&](const std::string& name, std::string body) -> Status {
    texts.push_back(std::string(kBom) + body);
    const std::string& t = texts.back();
    // The buffer source does not own the bytes; they stay in `texts` until the archive is closed.
    return add_entry(zip.get(), name, zip_source_buffer(zip.get(), t.data(), t.size(), 0));
  };
  if (auto st = add_text("report.txt", plan.report); !st) return st;
  for (const ReportPicture& p : plan.pictures) {
    PictureReader& r = readers.emplace_back(&p);
    if (auto st = add_entry(zip.get(), p.entry,
                            zip_source_function(zip.get(), &PictureReader::callback, &r));
        !st)
      return st;
  }
  for (const auto& [name, tail] : plan.logs)
    if (auto st = add_text(name, tail); !st) return st;

  Status closed;
  // A successful zip_close frees the archive, so the pointer is released rather than discarded.
  if (zip_close(zip.get()) == 0) {
    (void)zip.release();
  } else {
    std::string why = zip_strerror(zip.get());
    // Any reader's own message replaces libzip's; when several readers failed, the last one wins.
    for (const PictureReader& r : readers)
      if (!r.failure.empty()) why = r.failure;
    closed = err(std::move(why));
  }
  return closed;
}

// Any .zip in the folder counts. Report names carry the timestamp, so sorting by path puts the
// oldest first: with 13 zips the first 3 go to the trash. A listing error moves nothing, and a
// trash failure is only logged.
void clean_old_reports(const fs::path& dir, Trash& trash) {
  std::error_code ec;
  std::vector<fs::path> zips;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".zip") zips.push_back(it->path());
  if (ec || zips.size() <= kKeptReports) return;
  std::sort(zips.begin(), zips.end());
  for (std::size_t i = 0; i + kKeptReports < zips.size(); ++i) {
    if (auto st = trash.trash(zips[i]); !st)
      append_ocr_log(
          fmt::format("Не вдалося прибрати старий звіт {} у Кошик: {}", zips[i].string(), st.error()));
  }
}

// Two reports of the same second share a name; they are written one at a time.
std::mutex g_report_writing;

}  // namespace

// Missing keys keep their defaults. The first wrongly typed key ends parsing with an error that
// names the key.
Result<ReportInput> read_report_input(const OrderedJson& v) {
  if (!v.is_object())
    return err(std::string("invalid type: ") + v.type_name() + ", expected struct ReportInput");
  ReportInput in;
  std::pair<const char*, std::string*> texts[] = {
      {"kind", &in.kind}, {"text", &in.text}, {"steps", &in.steps}, {"contact", &in.contact}};
  for (auto& [key, out] : texts) {
    if (auto it = v.find(key); it != v.end()) {
      auto t = json_string(*it);
      if (!t) return err(std::string(key) + ": " + t.error());
      *out = std::move(*t);
    }
  }
  std::pair<const char*, std::vector<std::string>*> lists[] = {{"shots", &in.shots},
                                                               {"files", &in.files}};
  for (auto& [key, out] : lists) {
    if (auto it = v.find(key); it != v.end()) {
      auto l = json_string_list(*it);
      if (!l) return err(std::string(key) + ": " + l.error());
      *out = std::move(*l);
    }
  }
  if (auto it = v.find("with_log"); it != v.end()) {
    auto b = json_bool(*it);
    if (!b) return err("with_log: " + b.error());
    in.with_log = *b;
  }
  if (auto it = v.find("ui"); it != v.end()) {
    auto ui = read_ui_info(*it);
    if (!ui) return err("ui: " + ui.error());
    in.ui = std::move(*ui);
  }
  return in;
}

OrderedJson report_result_json(const ReportResult& r) {
  OrderedJson j;
  j["path"] = r.path;
  j["name"] = r.name;
  j["bytes"] = r.bytes;
  j["images"] = r.images;
  return j;
}

fs::path reports_dir(const fs::path& library) { return meta_path(library, "reports"); }

// Keeps at most 80 code points. Letters, digits, '.', '-', '_' and space stay, and any other code
// point becomes '_': "фото№1.png" gives "фото_1.png". Empty or invalid UTF-8 gives "image.png".
std::string attachment_name(const fs::path& path) {
  std::string last = path.filename().string();
  if (last.empty() || !is_valid_utf8(last)) return "image.png";
  std::string out;
  std::size_t count = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(last.data());
  auto len = static_cast<int32_t>(last.size());
  for (int32_t i = 0; i < len && count < 80; ++count) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    bool keep = c == '.' || c == '-' || c == '_' || c == ' ' ||
                (c >= 0 && is_alnum_cp(static_cast<char32_t>(c)));
    if (keep) {
      out.append(last, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else {
      out += '_';
    }
  }
  return out;
}

Result<ReportPlan> plan_report(const ReportInput& input, const ReportSources& src) {
  const std::string description = trim_white(input.text);
  // The trimmed description needs at least 3 code points, so "ok" fails with "ERR:report_empty".
  if (cp_count(description) < 3) return err("ERR:report_empty");

  Choice pictures = choose_pictures(src.pictures);
  std::vector<std::string> log_names;
  if (input.with_log) {
    for (const char* name : kLogFiles) {
      struct stat st{};
      // A log is named when stat succeeds; its entry is added later only if its tail can be read.
      if (::stat((src.data_home / name).c_str(), &st) == 0) log_names.emplace_back(name);
    }
  }

  std::tm tm{};
  localtime_r(&src.when, &tm);
  const std::string contact = trim_white(input.contact);
  std::vector<std::string> lines = {
      "Міреланта — звіт про проблему",
      "Дата: " + format_tm(tm, "%Y-%m-%d %H:%M:%S") + " (" + utc_offset(tm) + ")",
      "Тип: " + std::string(kind_text(input.kind)),
      "Для відповіді: " + (contact.empty() ? std::string("—") : contact),
      "",
      "--- Що сталося ---",
      description,
  };
  // The steps section appears only when the steps text is not blank.
  if (std::string steps = trim_white(input.steps); !steps.empty())
    lines.insert(lines.end(), {"", "--- Що робили перед цим ---", steps});
  lines.insert(lines.end(), {"", "--- Відомості про програму ---", src.program_info, "",
                             "--- Вкладення ---"});
  for (const ReportPicture& p : pictures.accepted) lines.push_back(p.entry);
  if (pictures.accepted.empty()) lines.emplace_back("скрінів немає");
  for (const std::string& m : pictures.skipped) lines.push_back("не додано: " + m);
  if (!input.with_log) {
    lines.emplace_back("журнали: не додано (людина вимкнула)");
  } else {
    std::string joined;
    for (const auto& n : log_names) joined += (joined.empty() ? "" : ", ") + n;
    lines.push_back("журнали: " + (joined.empty() ? std::string("порожні") : joined));
  }

  ReportPlan plan;
  plan.reports_dir = src.reports_dir;
  // Named to the second, so two reports in the same second get the same name.
  plan.name = "Mirelanto-report-" + format_tm(tm, "%Y-%m-%d-%H%M%S") + ".zip";
  // The whole report text passes through hide_user_profile, contact and description included.
  plan.report = hide_user_profile(crlf_text(lines));
  plan.pictures = std::move(pictures.accepted);
  if (input.with_log) {
    for (const char* name : kLogFiles)
      if (auto tail = log_tail(src.data_home / name))
        plan.logs.emplace_back(fmt::format("logs/{}.txt", name), std::move(*tail));
  }
  return plan;
}

Result<ReportResult> write_report(const ReportPlan& plan, Trash& trash) {
  std::error_code ec;
  if (auto st = make_private_dirs(plan.reports_dir); !st) return report_error(st.error());
  const fs::path target = plan.reports_dir / plan.name;
  fs::path part = target;
  part += ".part";
  {
    std::lock_guard writing(g_report_writing);
    Status written = write_zip(part, plan);
    // rename replaces an existing report of the same name. A failed write or rename removes the
    // ".part" file, and the error comes back as "ERR:report|<why>".
    if (written && std::rename(part.c_str(), target.c_str()) != 0)
      written = err(target.string() + ": " + os_error_text(errno));
    if (!written) {
      fs::remove(part, ec);
      return report_error(written.error());
    }
  }
  // Runs after the lock is released; the new report is counted among the kept ten.
  clean_old_reports(plan.reports_dir, trash);

  ReportResult r;
  r.path = target.string();
  r.name = plan.name;
  auto bytes = fs::file_size(target, ec);
  // The size is 0 when it cannot be read, and the report still counts as written.
  r.bytes = ec ? 0 : bytes;
  r.images = static_cast<unsigned>(plan.pictures.size());
  return r;
}

Result<ReportResult> build_report_zip(const ReportInput& input, const ReportSources& src,
                                      Trash& trash) {
  auto plan = plan_report(input, src);
  if (!plan) return std::move(plan).take_error();
  return write_report(*plan, trash);
}

Result<ReportResult> make_report(const SharedLibrary& lib, const ReportInput& input,
                                 ProgramFacts facts, Trash& trash) {
  ReportSources src;
  {
    // Only what the report says of the library is read under the lock; the
    // files are read and written after it is released.
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    const LibraryState& state = **guard;
    src.program_info = program_info_text(state, facts, input.ui);
    for (const std::string& id : input.shots)
      if (const Record* r = find_shot(state.shots, id)) src.pictures.push_back(r->path);
    src.reports_dir = reports_dir(state.library);
  }
  // Shot paths come before the given files, so they are checked and numbered first; unknown shot
  // ids are skipped.
  src.pictures.insert(src.pictures.end(), input.files.begin(), input.files.end());
  src.data_home = data_home_dir();
  src.when = std::time(nullptr);
  auto result = build_report_zip(input, src, trash);
  // Only a successful report is logged, with its path passed through hide_user_profile.
  if (result)
    append_ocr_log(fmt::format("Звіт про проблему складено: {} ({} байт)",
                               hide_user_profile(result->path), result->bytes));
  return result;
}

}  // namespace mir
