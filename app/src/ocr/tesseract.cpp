/*
 * Runs the Tesseract command-line program on one gray picture and reads its tab-separated word
 * list. run_tesseract keeps only the installed languages and encodes the picture as PNG. It feeds
 * the PNG on standard input first and, after any failure, writes it into a PrivateTempDir and runs
 * again on that file, both runs drawing on one time budget. outcome turns each ChildRun into
 * output text or an error text, and read_tsv joins the kept word rows into text with a confidence
 * weighted by characters.
 */
#include "ocr/tesseract.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/files.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "image/encode.h"
#include "library/paths.h"
#include "common/text_analysis.h"

namespace fs = std::filesystem;

namespace mir {

namespace {

// Together with the process id, gives each temporary file a distinct name across threads.
std::atomic<uint32_t> g_temp_counter{0};

// Keeps empty fields: "a\t\tb" gives three pieces, and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The whole field as a number, independent of the locale.
template <class T>
std::optional<T> parse_whole(std::string_view field) {
  if constexpr (std::is_floating_point_v<T>) {
    // from_chars rejects a leading plus sign, so one is stripped for floats; "+-1" keeps it and
    // fails, as do an empty field and trailing characters.
    if (field.size() > 1 && field[0] == '+' && field[1] != '-') field.remove_prefix(1);
  }
  T value{};
  const auto* end = field.data() + field.size();
  auto [ptr, ec] = std::from_chars(field.data(), end, value);
  if (ec != std::errc() || ptr != end || field.empty()) return std::nullopt;
  return value;
}

struct Utf8Walk {
  uint64_t chars = 0;
  uint64_t alnum = 0;
};

Utf8Walk count_chars(std::string_view word) {
  Utf8Walk w;
  for (std::size_t i = 0; i < word.size();) {
    // A byte that utf8_sequence_length rejects counts as one character, U+FFFD, and the walk moves
    // on by one byte.
    const std::size_t n = utf8_sequence_length(word, i);
    char32_t cp = 0xFFFD;
    if (n > 0) {
      const auto* s = reinterpret_cast<const unsigned char*>(word.data() + i);
      if (n == 1) cp = s[0];
      else if (n == 2) cp = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
      else if (n == 3) cp = ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
      else cp = ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    }
    i += n > 0 ? n : 1;
    ++w.chars;
    if (is_alnum_cp(cp)) ++w.alnum;
  }
  return w;
}

// The way's result from what the child did.
Result<std::string> outcome(const ChildRun& run, const EngineLimits& limits, std::string_view label) {
  // A failed start is reported first, then a time-out, then other failures; only then is the exit
  // status read.
  if (!run.started()) return err(spawn_error_text(run.spawn_error));
  if (run.timed_out) return err(time_limit_text(limits.time));
  if (!run.failure.empty()) return err(run.failure);
  auto text = exit_status_text(run.exit_code, run.signal, run.out, run.err);
  if (text && run.out_cut) {
    // Only whole lines of a cut word list are read.
    const auto last = text->rfind('\n');
    // Example: cut output "a\nb\nthe" keeps "a\nb\n"; with no line feed at all nothing is kept.
    text->resize(last == std::string::npos ? 0 : last + 1);
    append_ocr_log(fmt::format("{}: вивід Tesseract обрізано до {} байтів", label, limits.out_bytes));
  }
  return text;
}

// A folder of our own for the file way (0700, unpredictable name), removed with
// everything in it when the run ends.
class PrivateTempDir {
 public:
  Status create(const fs::path& base) {
    std::string pattern = (base / "mirelanta-ocr-XXXXXX").native();
    // mkdtemp replaces the six X in the buffer with the final name and creates the folder with
    // mode 0700.
    if (!::mkdtemp(pattern.data())) return err(std::strerror(errno));
    path_ = pattern;
    return {};
  }
  ~PrivateTempDir() {
    // A folder never created is left alone, and errors while removing are ignored.
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path temp_base(const OcrEngine& engine) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  tmp = fs::path(plain_path_text(tmp.string()));
  // A base whose plain text is not pure ASCII gives way to the engine's own folder.
  return is_ascii_path(tmp) ? tmp : engine.dir;
}

}  // namespace

ChildSpec tesseract_command(const OcrEngine& engine, const std::string& input, const std::string& langs,
                            uint8_t psm) {
  fs::path data_dir = engine.tessdata;
  // Example: dir /opt/t and tessdata /opt/t/share/tessdata give "share/tessdata", relative to the
  // working folder set below. Tessdata equal to dir or outside it is passed whole.
  if (engine.exe.is_absolute() && !engine.dir.empty()) {
    auto dir_end = std::mismatch(engine.dir.begin(), engine.dir.end(), engine.tessdata.begin(), engine.tessdata.end());
    if (dir_end.first == engine.dir.end() && dir_end.second != engine.tessdata.end()) {
      fs::path rest;
      for (auto it = dir_end.second; it != engine.tessdata.end(); ++it) rest /= *it;
      data_dir = rest;
    }
  }
  ChildSpec spec;
  spec.program = engine.exe;
  spec.args = {input,
               "stdout",
               "-l",
               langs,
               "--psm",
               std::to_string(psm),
               "--tessdata-dir",
               data_dir.string(),
               "-c",
               "tessedit_create_tsv=1",
               "-c",
               "tessedit_create_txt=0"};
  spec.cwd = engine.dir;
  // TESSDATA_PREFIX keeps the absolute path; OMP_THREAD_LIMIT 1 keeps one run to one OpenMP
  // thread, while the queue may run several at once.
  spec.env = {{"TESSDATA_PREFIX", engine.tessdata.string()}, {"OMP_THREAD_LIMIT", "1"}};
  spec.nice = 5;  // below the desktop's own work
  return spec;
}

std::string spawn_error_text(int error) {
  std::string hint;
  if (error == ENOENT || error == ENOTDIR) hint = " — tesseract не знайдено (перевстановіть програму)";
  else if (error == EACCES || error == EPERM) hint = " — доступ заборонено (можливо, антивірус блокує tesseract)";
  return fmt::format("не вдалося запустити Tesseract: {}{}", std::strerror(error), hint);
}

Result<std::string> exit_status_text(std::optional<int> exit_code, int signal, std::string_view out,
                                     std::string_view err_bytes) {
  if (exit_code && *exit_code == 0) return utf8_lossy(out);
  std::string code;
  if (exit_code) {
    code = fmt::format("код {}", *exit_code);
  } else {
    code = "перервано";
    if (signal == SIGSEGV || signal == SIGBUS) code += " — збій пам’яті в Tesseract";
    else if (signal == SIGABRT) code += " — аварійне завершення Tesseract";
  }
  // Standard error is trimmed and cut by cp_take to 400; when nothing is left the generic form is
  // used instead.
  const std::string detail = cp_take(trim_white(utf8_lossy(err_bytes)), 400);
  if (!detail.empty()) return err(fmt::format("{} ({})", detail, code));
  return err(fmt::format("Tesseract завершився з помилкою: {}", code));
}

std::string time_limit_text(std::chrono::milliseconds limit) {
  return fmt::format("Tesseract не завершився за {} с — зупинено",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

OcrText read_tsv(std::string_view tsv) {
  OcrText out;
  float sum = 0.0f, total = 0.0f;
  bool first = true;
  uint32_t last_block = 0, last_par = 0, last_line = 0;
  for (std::string_view line : split(tsv, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = split(line, '\t');
    // Only rows with 12 fields and level 5, the word rows, are read: fields 2, 3 and 4 hold block,
    // paragraph and line, 10 the confidence, 11 the word.
    if (fields.size() < 12 || fields[0] != "5") continue;
    const std::string word = trim_white(fields[11]);
    if (word.empty()) continue;
    const float conf = parse_whole<float>(fields[10]).value_or(-1.0f);
    const Utf8Walk walk = count_chars(word);
    // Drops words with negative or unreadable confidence, and words below 60 with no letter or
    // digit; a low-confidence word with a digit stays.
    if (!(conf >= 0.0f) || !(conf >= 60.0f || walk.alnum > 0)) continue;
    const uint32_t block = parse_whole<uint32_t>(fields[2]).value_or(0);
    const uint32_t par = parse_whole<uint32_t>(fields[3]).value_or(0);
    const uint32_t ln = parse_whole<uint32_t>(fields[4]).value_or(0);
    if (!first) {
      // A new block adds a blank line, a new paragraph or line a line feed, otherwise a space.
      if (block != last_block) out.text += "\n\n";
      else if (par != last_par || ln != last_line) out.text += "\n";
      else out.text += " ";
    }
    first = false;
    out.text += word;
    last_block = block, last_par = par, last_line = ln;
    // Example: "Hi" at 90 and "there" at 60 give (180 + 300) / 7 ≈ 68.6.
    const float weight = static_cast<float>(std::max<uint64_t>(walk.chars, 1));
    sum += conf * weight;
    total += weight;
    out.alnum += walk.alnum;
  }
  out.conf = total > 0.0f ? sum / total : 0.0f;
  return out;
}

Result<OcrText> run_tesseract(const OcrEngine& engine, GrayImage picture, const std::vector<std::string>& langs,
                              uint8_t psm, std::string_view label, const EngineLimits& limits) {
  const auto installed = installed_languages(engine, langs);
  // Fails before any process starts when none of the requested languages has data files.
  if (installed.empty()) {
    std::string message = fmt::format("немає мовних файлів у {}", engine.tessdata.string());
    append_ocr_log(fmt::format("ПОМИЛКА {}: {}", label, message));
    return err(std::move(message));
  }
  auto png = encode_png_gray_fast(picture.width, picture.height, picture.pixels);
  // The gray pixels are freed before the engine runs; only the PNG is kept.
  picture = GrayImage();
  if (!png) return std::move(png).take_error();
  const std::string joined = join_langs(installed, "+");
  const auto started = std::chrono::steady_clock::now();
  // Counted from one start, so the file way gets only what standard input left, and is skipped
  // when nothing remains.
  auto time_left = [&] {
    return limits.time - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  };
  auto prepare = [&](const std::string& input) {
    ChildSpec spec = tesseract_command(engine, input, joined, psm);
    spec.out_limit = limits.out_bytes;
    spec.err_limit = limits.err_bytes;
    spec.time_limit = time_left();
    return spec;
  };

  // Standard input.
  std::string stdin_error;
  {
    ChildSpec spec = prepare("stdin");
    spec.input = std::string_view(*png);
    auto text = outcome(run_child(spec), limits, label);
    if (text) return read_tsv(*text);
    stdin_error = text.error();
  }

  // A file in a folder of our own.
  std::string file_error;
  {
    PrivateTempDir temp;
    Status written = temp.create(temp_base(engine));
    fs::path file;
    if (written) {
      file = temp.path() / fmt::format("mirelanta-ocr-{}-{}.png", ::getpid(), g_temp_counter.fetch_add(1));
      written = write_file_exclusive(file, *png, 0600);
    }
    if (!written) {
      file_error = fmt::format("тимчасовий файл: {}", written.error());
    } else if (time_left().count() <= 0) {
      file_error = time_limit_text(limits.time);
    } else {
      auto text = outcome(run_child(prepare(file.string())), limits, label);
      if (text) {
        // Logged even on success, so the failure on standard input stays on record.
        append_ocr_log(fmt::format("{}: stdin не спрацював ({}), файл — так", label, stdin_error));
        return read_tsv(*text);
      }
      file_error = text.error();
    }
  }

  std::error_code ec;
  // Only for the log: a path with a folder is checked on disk, a bare name is searched on PATH.
  const bool exe_known = engine.exe.has_parent_path() ? fs::exists(engine.exe, ec)
                                                      : find_on_path(engine.exe.native()).has_value();
  append_ocr_log(fmt::format("ПОМИЛКА {}\n  tesseract: {} (є: {})\n  tessdata: {} · мови: {}\n  спосіб stdin: {}\n  спосіб файл: {}",
                             label, engine.exe.string(), exe_known ? "true" : "false", engine.tessdata.string(), joined,
                             stdin_error, file_error));
  // The caller gets the file way's error; the standard-input one goes only to the log.
  return err(std::move(file_error));
}

}  // namespace mir
