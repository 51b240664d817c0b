// Byte streams of the message loop: standard input and output in the program,
// memory in tests, the fuzzer and the benchmark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace mir::host {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`; 0 only at the end of the input.
  virtual Result<std::size_t> read_some(char* buf, std::size_t n) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write_all(std::string_view bytes) = 0;
  virtual Status flush() = 0;
};

class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t> read_some(char* buf, std::size_t n) override;

 private:
  int fd_;
};

// Unbuffered: every write goes straight to the descriptor, so flushing is a no-op.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status write_all(std::string_view bytes) override;
  Status flush() override { return {}; }

 private:
  int fd_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  Result<std::size_t> read_some(char* buf, std::size_t n) override;

 private:
  std::string_view data_;
};

class StringSink final : public ByteSink {
 public:
  Status write_all(std::string_view bytes) override {
    out.append(bytes);
    return {};
  }
  Status flush() override { return {}; }
  std::string out;
};

}  // namespace mir::host
