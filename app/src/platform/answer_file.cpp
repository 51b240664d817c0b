/*
 * Carries one large answer between processes in a memory file: `AnswerFile` creates, maps and
 * seals the file on the sending side and writes the text plus a NUL into it, and `MappedAnswer`
 * re-checks the seals, size and terminator before mapping it read-only on the receiving side.
 * `array_pieces` scans a JSON array once to find top-level cut points so that it can be parsed in
 * pieces. `is_answer_token` accepts only the lowercase UUID form under which an answer is sent.
 */
#include "platform/answer_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mir {

namespace {

// File sizes are whole multiples of this step (1 MiB).
constexpr std::size_t kStep = 1 << 20;
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// Reads errno at once, so it must be called straight after the failing system call.
Error os_error(const char* what) { return err(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<std::unique_ptr<AnswerFile>> AnswerFile::make(std::size_t bytes) {
  std::unique_ptr<AnswerFile> f(new AnswerFile);
  // Some room to grow, so that the next, slightly longer answer fits too.
  f->size_ = (bytes + bytes / 8 + kStep) / kStep * kStep;
  f->fd_ = ::memfd_create("mirelanta-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (f->fd_ < 0) return os_error("memfd_create");
  if (::ftruncate(f->fd_, static_cast<off_t>(f->size_)) != 0) return os_error("ftruncate");
  void* map = ::mmap(nullptr, f->size_, PROT_READ | PROT_WRITE, MAP_SHARED, f->fd_, 0);
  if (map == MAP_FAILED) return os_error("mmap");
  f->map_ = static_cast<char*>(map);
  // Our own mapping stays writable; nobody can make another.
  if (::fcntl(f->fd_, F_ADD_SEALS, kSizeSeals | F_SEAL_FUTURE_WRITE) != 0) return os_error("seals");
  return f;
}

AnswerFile::~AnswerFile() {
  if (map_) ::munmap(map_, size_);
  if (fd_ >= 0) ::close(fd_);
}

void AnswerFile::put(std::string_view text) {
  // No bounds check: the caller must keep text.size() below size_, or the NUL lands past the
  // mapping.
  std::memcpy(map_, text.data(), text.size());
  map_[text.size()] = '\0';
}

Result<MappedAnswer> MappedAnswer::map(int fd, std::uint64_t length) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return err("not a memory file");
  int seals = ::fcntl(fd, F_GET_SEALS);
  // All three size seals are required, plus either write seal.
  if (seals < 0 || (seals & kSizeSeals) != kSizeSeals ||
      !(seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE))) {
    return err("the file is not sealed");
  }
  // The length must be strictly below the file size, so the NUL at `length` lies inside it; a 1
  // MiB file with length 1048576 is refused.
  if (length == 0 || st.st_size <= 0 || length >= static_cast<std::uint64_t>(st.st_size)) {
    return err("the length does not fit the file");
  }
  std::size_t size = static_cast<std::size_t>(length) + 1;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return os_error("mmap");
  MappedAnswer mapped(static_cast<const char*>(data), size);
  // On refusal `mapped` unmaps itself on return. A NUL before `length` would make text() end
  // early.
  if (mapped.data_[length] != '\0' || std::memchr(mapped.data_, '\0', length)) {
    return err("not one text of that length");
  }
  return mapped;
}

MappedAnswer::MappedAnswer(MappedAnswer&& other) noexcept : data_(other.data_), size_(other.size_) {
  // Only the new owner unmaps.
  other.data_ = nullptr;
}

MappedAnswer::~MappedAnswer() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
}

std::vector<std::pair<std::size_t, std::size_t>> array_pieces(std::string_view text,
                                                              std::size_t piece_bytes) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return {};
  int depth = 0;
  bool in_string = false, escaped = false;
  std::size_t start = 1;
  auto blank = [&](std::size_t from, std::size_t to) {
    return text.substr(from, to - from).find_first_not_of(" \t\n\r") == std::string_view::npos;
  };
  // Index 0 is the opening bracket, so every top-level element sits at depth 1.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[': case '{': ++depth; break;
      case ']': case '}':
        // Closed before the end: not one array.
        if (--depth <= 0 && i + 1 != text.size()) return {};
        break;
      case ',':
        // Cuts only at a top-level comma once the run reaches piece_bytes. With piece_bytes 4,
        // "[1,22,333,4]" gives (1,5) "1,22" and then (6,11) "333,4".
        if (depth == 1 && i - start >= piece_bytes) {
          if (blank(start, i)) return {};  // an empty element: let the parser say so
          pieces.emplace_back(start, i);
          start = i + 1;
        }
        break;
      default: break;
    }
  }
  if (depth != 0 || in_string) return {};
  std::size_t end = text.size() - 1;
  if (blank(start, end)) {
    // With no pieces cut, "[]" also ends here and yields an empty list, the same as "none".
    if (!pieces.empty()) return {};  // a comma before the closing bracket
  } else {
    pieces.emplace_back(start, end);
  }
  return pieces;
}

bool is_answer_token(std::string_view token) {
  if (token.size() != 36) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Uppercase hex is rejected.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace mir
