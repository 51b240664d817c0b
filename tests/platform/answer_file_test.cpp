/*
 * Checks the shared answer file and its helpers. AnswerFile::make and put produce a sealed memory
 * file holding one text followed by a NUL. MappedAnswer::map is the receiving side: it maps the
 * file only after checking its seals, its type, and that the given length ends exactly at that
 * NUL. array_pieces cuts a JSON array text into byte ranges of whole elements, and is_answer_token
 * accepts only lowercase UUID text.
 */
#include "platform/answer_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/json.h"

namespace mir {
namespace {

// Non-ASCII letters make the byte length differ from the letter count.
const std::string kText = R"(["Міреланта",1,null])";

// Closes the descriptor at scope end, so a failed assertion does not leave it open.
struct OwnFd {
  int fd;
  ~OwnFd() { ::close(fd); }
};

// A memory file holding `bytes`, with `seals`, not mapped by anyone.
int memory_file(const std::string& bytes, int seals) {
  // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS call below to succeed.
  int fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (seals) {
    EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(AnswerFile, CarriesOneTextAndIsReused) {
  auto file = AnswerFile::make(kText.size() + 1);
  ASSERT_TRUE(file.ok()) << file.error();
  // The third text is about twice the size given to make, so put must carry texts longer than the
  // first size.
  for (const std::string& text : {kText, std::string("[2]"), kText + kText}) {
    SCOPED_TRACE(text);
    (*file)->put(text);
    auto mapped = MappedAnswer::map((*file)->fd(), text.size());
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    EXPECT_EQ(std::string(mapped->text()), text);
  }
}

TEST(AnswerFile, NobodyElseCanWriteOrResizeIt) {
  auto file = AnswerFile::make(64);
  ASSERT_TRUE(file.ok());
  int fd = (*file)->fd();
  // Each attempt goes through the descriptor handed out: writable shared mappings, writes,
  // shrinking, growing and new seals are all refused.
  EXPECT_EQ(::mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(fd, 1), 0);
  EXPECT_NE(::ftruncate(fd, static_cast<off_t>((*file)->size() * 2)), 0);
  EXPECT_NE(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);  // sealed for good
}

TEST(AnswerFile, TheReceiverRefusesAnythingElse) {
  constexpr int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  const std::string text = kText + '\0';
  struct Case {
    const char* name;
    std::function<int()> fd;
    std::uint64_t length;
    const char* why;
  };
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The write end stays open for the whole test; each case duplicates the read end and closes its
  // copy through OwnFd.
  OwnFd pipe_write{pipe_fds[1]};
  // The receiver requires all four seals, a memory file, and a length above zero but below the
  // file size. It also requires a NUL exactly at that length with none before it; kText.size() − 1
  // fails because the byte there is the closing bracket.
  const Case cases[] = {
      {"not sealed", [&] { return memory_file(text, 0); }, kText.size(), "the file is not sealed"},
      {"may still be written", [&] { return memory_file(text, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL); },
       kText.size(), "the file is not sealed"},
      {"may shrink", [&] { return memory_file(text, F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL); },
       kText.size(), "the file is not sealed"},
      {"seals may be added", [&] { return memory_file(text, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE); },
       kText.size(), "the file is not sealed"},
      {"a pipe", [&] { return ::dup(pipe_fds[0]); }, kText.size(), "not a memory file"},
      {"longer than the file", [&] { return memory_file(text, kSealed); }, text.size(),
       "the length does not fit the file"},
      {"empty", [&] { return memory_file(text, kSealed); }, 0, "the length does not fit the file"},
      {"no NUL after the text", [&] { return memory_file(kText + "x", kSealed); }, kText.size(),
       "not one text of that length"},
      {"a NUL inside the text", [&] { return memory_file(std::string("[1]\0[2]", 7) + '\0', kSealed); }, 7,
       "not one text of that length"},
      {"shorter than said", [&] { return memory_file(text, kSealed); }, kText.size() - 1,
       "not one text of that length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnFd fd{c.fd()};
    auto mapped = MappedAnswer::map(fd.fd, c.length);
    ASSERT_FALSE(mapped.ok());
    EXPECT_EQ(mapped.error(), c.why);
  }
  ::close(pipe_fds[0]);
  OwnFd good{memory_file(text, kSealed)};
  EXPECT_TRUE(MappedAnswer::map(good.fd, kText.size()).ok());
}

using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(ArrayPieces, CutsOnlyBetweenWholeElements) {
  struct Case {
    const char* text;
    std::size_t piece_bytes;
    Pieces pieces;
  };
  // Ranges are [from, to) byte offsets between the brackets and commas, keeping the element's
  // spaces: in [ 1 , 2 ] they are 1–4 and 5–8. A piece size of 0 gives each element its own range,
  // and 100 joins all three. Commas and brackets inside strings, including after escaped quotes,
  // never cut.
  const Case cases[] = {
      {"[1,2,3]", 0, {{1, 2}, {3, 4}, {5, 6}}},
      {"[1,2,3]", 100, {{1, 6}}},
      {R"([{"a":[1,2]},"x,y",3])", 0, {{1, 12}, {13, 18}, {19, 20}}},
      {R"(["a\"],[",["\\",{}],1])", 0, {{1, 9}, {10, 19}, {20, 21}}},
      {"[ 1 , 2 ]", 0, {{1, 4}, {5, 8}}},
      // Whole, or refused by the parser as a whole: not one array, or one with an empty element.
      {"[]", 0, {}},
      {R"({"a":[1,2]})", 0, {}},
      {R"("[1,2]")", 0, {}},
      {"[1],[2]", 0, {}},
      {"[1,2", 0, {}},
      {"[1,2]]", 0, {}},
      {R"([1,"2])", 0, {}},
      {"[1,,2]", 0, {}},
      {"[1,2,]", 0, {}},
      {"[1,2, ]", 0, {}},
      {"[,1]", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(array_pieces(c.text, c.piece_bytes), c.pieces);
  }
}

TEST(ArrayPieces, ThePiecesHoldTheWholeArray) {
  OrderedJson whole = OrderedJson::array();
  for (int i = 0; i < 500; ++i) {
    // Titles full of quotes, brackets, commas, backslashes and line breaks check that no cut lands
    // inside a string.
    whole.push_back({{"id", i}, {"title", std::string("\"],[{Міреланта\\\n") + std::to_string(i)},
                     {"tags", {"a,b", "]"}}, {"none", nullptr}});
  }
  std::string text = dump_compact(whole);
  for (std::size_t piece_bytes : {std::size_t(0), std::size_t(1000), std::size_t(20000), text.size()}) {
    SCOPED_TRACE(piece_bytes);
    auto pieces = array_pieces(text, piece_bytes);
    ASSERT_FALSE(pieces.empty());
    OrderedJson joined = OrderedJson::array();
    for (auto [from, to] : pieces) {
      // Each range wrapped in brackets must parse alone, and the pieces in order must rebuild the
      // array exactly.
      auto part = parse_json_strict("[" + text.substr(from, to - from) + "]");
      ASSERT_TRUE(part.ok()) << part.error();
      for (auto& v : *part) joined.push_back(v);
    }
    EXPECT_EQ(joined, whole);
  }
}

TEST(AnswerFile, TokensAreUuids) {
  EXPECT_TRUE(is_answer_token("0f8e3c2a-1b4d-4e5f-8a9b-0c1d2e3f4a5b"));
  // Uppercase hex, a missing hyphen, one digit short or over, and a path of parent-folder steps
  // are all refused.
  for (const char* bad : {"", "0f8e3c2a-1b4d-4e5f-8a9b-0c1d2e3f4a5", "0F8E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B",
                          "0f8e3c2a11b4d-4e5f-8a9b-0c1d2e3f4a5b", "../../../../../../../../../../../..",
                          "0f8e3c2a-1b4d-4e5f-8a9b-0c1d2e3f4a5b0"}) {
    EXPECT_FALSE(is_answer_token(bad)) << bad;
  }
}

}  // namespace
}  // namespace mir
