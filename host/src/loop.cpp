/*
 * Drives native messaging. run_message_loop reads length-prefixed frames, passes each body to
 * MessageHost::handle, and writes back a length-prefixed compact JSON reply. handle parses the
 * request and answers a ping with a pong, or passes a shot to shot. shot decodes the base64
 * picture, requires PNG or JPEG, writes the picture and its job file into the inbox under the data
 * home, then polls through the Clock for the main program's answer until a deadline.
 */
#include "loop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base64.h"
#include "log.h"
#include "text.h"

namespace mir::host {
namespace fs = std::filesystem;

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

const char* picture_kind(std::string_view bytes) {
  if (bytes.size() >= 8 && std::equal(bytes.begin(), bytes.begin() + 8, kPngSignature,
                                      [](char a, unsigned char b) {
                                        return static_cast<unsigned char>(a) == b;
                                      }))
    return "png";
  // JPEG data starts with the FF D8 start marker, followed by the FF of the next marker.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
    return "jpg";
  return nullptr;
}

Json failure(std::string error) {
  Json r = Json::object();
  r["error"] = std::move(error);
  r["ok"] = false;
  return r;
}

// Copies the member from ordered into plain Json; a missing key, or an answer that is not an
// object, gives the fallback.
Json member_or(const OrderedJson& obj, const char* key, Json fallback) {
  if (obj.is_object())
    if (auto it = obj.find(key); it != obj.end()) return Json(*it);
  return fallback;
}

// The reply for an answer the main program left; unreadable JSON counts as {}.
Json imported(const std::string& answer_text) {
  auto parsed = parse_json_strict(answer_text);
  OrderedJson a = parsed ? std::move(parsed).value() : OrderedJson::object();
  Json r = Json::object();
  r["duplicate"] = member_or(a, "duplicate", false);
  r["error"] = member_or(a, "error", nullptr);
  r["imported"] = true;
  Json ok = member_or(a, "ok", false);
  // A non-boolean "ok", such as 1 or "yes", is reported as false.
  r["ok"] = ok.is_boolean() ? ok : Json(false);
  r["path"] = member_or(a, "path", nullptr);
  return r;
}

// got reports how many bytes arrived: a short count means the input ended, which the caller judges
// as either a clean end or a cut-off body.
Status read_exact(ByteSource& in, char* buf, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    auto r = in.read_some(buf + got, n - got);
    if (!r) return std::move(r).take_error();
    if (*r == 0) break;
    got += *r;
  }
  return {};
}

}  // namespace

std::uint64_t SystemClock::unix_ms() { return now_unix_ms(); }

std::int64_t SystemClock::steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_ms(std::int64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string text_field(const Request& req, std::string_view key, std::size_t n) {
  auto v = req.string_member(key);
  if (!v) return {};
  return std::string(take_chars(trim_white(*v), n));
}

MessageHost::MessageHost(fs::path data_home, Clock& clock, long pid)
    : home_(std::move(data_home)), clock_(clock), ids_(pid) {}

Json MessageHost::pong() const {
  Json r = Json::object();
  r["app_running"] = inbox::app_is_running(home_);
  r["host"] = kHostVersion;
  r["ok"] = true;
  r["type"] = "pong";
  return r;
}

Result<Json> MessageHost::shot(const Request& req) {
  auto data = req.string_member("data");
  if (!data) return err("немає картинки");
  std::string_view text = *data;
  // Accepts a data URL: everything through the first "base64," is dropped, so
  // "data:image/png;base64,AAAA" leaves "AAAA".
  if (auto at = text.find("base64,"); at != std::string_view::npos) text.remove_prefix(at + 7);
  // Only surrounding white space is trimmed; the strict decoder refuses any blank inside.
  auto bytes = decode_base64_strict(trim_white(text));
  if (!bytes) return err("пошкоджені дані: " + bytes.error());
  const char* kind = picture_kind(*bytes);
  if (!kind) return err("це не PNG і не JPEG");

  const fs::path inbox = inbox::inbox_dir(home_);
  if (auto st = ensure_host_home(home_); !st) return std::move(st).take_error();
  if (auto st = inbox::make_private_dir(inbox); !st) return std::move(st).take_error();

  inbox::InboxJob job;
  // The id comes from wall-clock milliseconds, and the picture is named with it, for example
  // "<id>.png".
  job.id = ids_.next(static_cast<std::int64_t>(clock_.unix_ms()));
  const fs::path picture = inbox / (job.id + "." + kind);
  // The picture is written before its job file, so the job's file field names a picture already on
  // disk.
  if (auto st = inbox::write_via_part(picture, *bytes); !st) return std::move(st).take_error();
  job.browser = text_field(req, "browser", kBrowserChars);
  job.bytes = bytes->size();
  job.file = picture.string();
  job.title = text_field(req, "title", kTitleChars);
  job.url = text_field(req, "url", kUrlChars);
  // The decoded bytes are released before the answer wait, since the picture is already on disk.
  bytes->clear();
  bytes->shrink_to_fit();
  if (auto st = inbox::write_via_part(inbox / (job.id + std::string(inbox::kJobSuffix)),
                                      inbox::job_text(job));
      !st)
    return std::move(st).take_error();

  const bool running = inbox::app_is_running(home_);
  // When the app is not running, the deadline is now: the loop checks for an answer once, then
  // breaks and replies "queued".
  const std::int64_t deadline = clock_.steady_ms() + (running ? inbox::kAnswerWaitMs : 0);
  for (;;) {
    if (auto answer = inbox::try_read_answer(inbox, job.id)) {
      ::unlink(inbox::answer_path(inbox, job.id).c_str());
      return imported(*answer);
    }
    if (clock_.steady_ms() >= deadline) break;
    clock_.sleep_ms(inbox::kAnswerPollMs);
  }
  // With no answer the reply still reports success: the picture waits in the inbox at path.
  Json r = Json::object();
  r["app_running"] = running;
  r["imported"] = false;
  r["ok"] = true;
  r["path"] = job.file;
  r["queued"] = true;
  return r;
}

Result<std::string> MessageHost::handle(std::string_view body) {
  auto req = parse_request(body);
  // Invalid JSON is fatal for the loop, whereas an unknown type only gets a failure reply.
  if (!req) return std::move(req).take_error();
  auto type = req->string_member("type");
  Json reply;
  if (type && *type == "ping") {
    reply = pong();
  } else if (type && *type == "shot") {
    auto r = shot(*req);
    if (r) {
      reply = std::move(r).value();
    } else {
      // A failed shot is logged and answered with a failure reply; the loop continues.
      append_host_log(home_, "знімок не збережено: " + r.error());
      reply = failure(r.error());
    }
  } else {
    reply = failure("невідомий тип повідомлення: " +
                    (type ? "Some(" + debug_quoted(*type) + ")" : std::string("None")));
  }
  return dump_compact(reply);
}

Status run_message_loop(ByteSource& in, ByteSink& out, MessageHost& host) {
  for (;;) {
    unsigned char head[4];
    std::size_t got = 0;
    if (auto st = read_exact(in, reinterpret_cast<char*>(head), 4, got); !st) return st;
    // Zero to three bytes means the input ended at or inside a prefix, which is the normal end.
    if (got < 4) return {};
    // Little-endian: the bytes 10 00 00 00 give a length of 16.
    const std::uint32_t len = static_cast<std::uint32_t>(head[0]) |
                              static_cast<std::uint32_t>(head[1]) << 8 |
                              static_cast<std::uint32_t>(head[2]) << 16 |
                              static_cast<std::uint32_t>(head[3]) << 24;
    if (len > kMaxMessage) return err("завелике повідомлення");
    // Uninitialised on purpose: pages are touched only as the body arrives.
    std::unique_ptr<char[]> body(new char[len == 0 ? 1 : len]);
    if (auto st = read_exact(in, body.get(), len, got); !st) return st;
    if (got < len)
      return err("повідомлення обірвалося: отримано " + std::to_string(got) + " з " +
                 std::to_string(len) + " байтів");
    auto reply = host.handle(std::string_view(body.get(), len));
    if (!reply) return std::move(reply).take_error();
    // The body, up to 64 MiB, is freed before the reply is written, so the two are never held
    // together.
    body.reset();
    const std::uint32_t n = static_cast<std::uint32_t>(reply->size());
    // The reply length is encoded little-endian, the same way as the request length.
    const char out_head[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                              static_cast<char>((n >> 16) & 0xFF),
                              static_cast<char>((n >> 24) & 0xFF)};
    if (auto st = out.write_all(std::string_view(out_head, 4)); !st) return st;
    if (auto st = out.write_all(*reply); !st) return st;
    // Flushed after every reply so the browser gets it before the next request is read.
    if (auto st = out.flush(); !st) return st;
  }
}

}  // namespace mir::host

