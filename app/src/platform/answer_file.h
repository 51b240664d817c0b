// The memory file that carries a large answer from the program to its page's
// web process (platform/gtk/answer_protocol.h): the answer's UTF-8 text and one
// NUL byte at its start. The program keeps a writable mapping of its own and
// seals the file against shrinking, growing and every new writable use before
// it hands the descriptor out, so the file can be reused for the next answer
// while no receiver can change it or make a mapping fault. The receiver maps it
// only after checking exactly that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace mir {

class AnswerFile {
 public:
  // A file of at least `bytes`.
  static Result<std::unique_ptr<AnswerFile>> make(std::size_t bytes);
  ~AnswerFile();
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  int fd() const { return fd_; }
  std::size_t size() const { return size_; }
  // Writes `text` and the NUL after it; text.size() must be below size().
  void put(std::string_view text);
  std::string_view text(std::size_t length) const { return {map_, length}; }

 private:
  AnswerFile() = default;
  int fd_ = -1;
  char* map_ = nullptr;
  std::size_t size_ = 0;
};

// The receiver's read-only view of an answer file.
class MappedAnswer {
 public:
  // Maps `length` bytes of text and the NUL after them from `fd` (not taken),
  // after checking that it is a sealed answer file that holds one text of that
  // length; else why not.
  static Result<MappedAnswer> map(int fd, std::uint64_t length);
  ~MappedAnswer();
  MappedAnswer(MappedAnswer&& other) noexcept;
  MappedAnswer& operator=(MappedAnswer&&) = delete;

  // NUL-terminated.
  const char* text() const { return data_; }

 private:
  MappedAnswer(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Where a JSON array text can be cut into pieces of about `piece_bytes` that
// parse on their own, each run of whole elements put between brackets: the
// byte ranges of those runs. None when the text is not one array whose
// elements a quick scan can tell apart (it is then parsed whole). A large
// answer parsed in pieces needs no string as large as itself in the page's
// process, where fresh memory for tens of megabytes costs more than the parse.
std::vector<std::pair<std::size_t, std::size_t>> array_pieces(std::string_view text,
                                                              std::size_t piece_bytes);

// The token under which an answer arrives: a UUID as g_uuid_string_random writes it.
bool is_answer_token(std::string_view token);

}  // namespace mir
