// Any byte stream on standard input: the loop must end (normally or with an
// error) without crashing, hanging or leaking, and every reply must be a frame.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "base64.h"
#include "io.h"
#include "loop.h"

namespace {

namespace fs = std::filesystem;

// Never sleeps: with no heartbeat the host looks for an answer once anyway.
class InstantClock final : public mir::host::Clock {
 public:
  std::uint64_t unix_ms() override { return ++ms_; }
  std::int64_t steady_ms() override { return 0; }
  void sleep_ms(std::int64_t) override {}

 private:
  std::uint64_t ms_ = 1'700'000'000'000;
};

const fs::path& scratch_home() {
  static const fs::path home = [] {
    std::string tmpl = (fs::temp_directory_path() / "mirelanta-fuzz-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data())) / "home";
  }();
  return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InstantClock clock;
  mir::host::MessageHost host(scratch_home(), clock, 1);
  mir::host::MemorySource in(std::string_view(reinterpret_cast<const char*>(data), size));
  mir::host::StringSink out;
  (void)mir::host::run_message_loop(in, out, host);

  std::string_view rest = out.out;
  while (!rest.empty()) {
    if (rest.size() < 4) __builtin_trap();
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
    if (rest.size() - 4 < n) __builtin_trap();
    rest.remove_prefix(4 + n);
  }
  // Strict base64 is a one-to-one code: whatever it accepts must be the canonical
  // text of what it decoded, and the canonical text of anything must be accepted.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = mir::host::decode_base64_strict(text)) {
    std::string again(4 * ((decoded->size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()),
                            reinterpret_cast<const unsigned char*>(decoded->data()),
                            static_cast<int>(decoded->size()));
    if (std::string_view(again.data(), static_cast<std::size_t>(n)) != text) __builtin_trap();
  }
  std::string canonical(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(canonical.data()), data,
                          static_cast<int>(size));
  canonical.resize(static_cast<std::size_t>(n));
  auto back = mir::host::decode_base64_strict(canonical);
  if (!back || *back != text) __builtin_trap();

  // Shots that landed would pile up over a long run.
  std::error_code ec;
  fs::remove_all(scratch_home() / "inbox", ec);
  return 0;
}
