#include "capture/clipboard_write.h"

#include <mutex>
#include <span>

#include "capture/ignore.h"
#include "common/files.h"
#include "common/time.h"
#include "common/unicode.h"
#include "image/bmp.h"
#include "image/decode.h"
#include "image/encode.h"
#include "platform/clipboard_writer.h"

namespace mir {

namespace {

constexpr std::string_view kNoClipboard =
    "Unknown error while interacting with the clipboard: the desktop has no clipboard for this "
    "program (no X display)";
constexpr std::string_view kNotConverted =
    "The image or the text that was about the be transferred to/from the clipboard could not be "
    "converted to the appropriate format.";

std::mutex g_writer_mutex;
std::shared_ptr<ClipboardWriter> g_writer;

std::shared_ptr<ClipboardWriter> clipboard_writer() {
  std::lock_guard lock(g_writer_mutex);
  return g_writer;
}

Result<Image> decode_by_extension(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const std::string ext = lower_full(path.extension().string());
  if (ext == ".png") return decode_png(bytes);
  if (ext == ".jpg" || ext == ".jpeg") return decode_jpeg(bytes);
  if (ext == ".webp") return decode_webp(bytes);
  if (ext == ".bmp") return decode_bmp(bytes);
  return decode_image(bytes);
}

// A PNG that is already 8-bit RGBA is offered as it is: no second encoding.
bool is_rgba8_png(std::span<const uint8_t> bytes) {
  return sniff_image_format(bytes) == ImageFormat::Png && bytes.size() > 28 && bytes[24] == 8 &&
         bytes[25] == 6 && bytes[28] == 0;
}

}  // namespace

void install_clipboard_writer(std::shared_ptr<ClipboardWriter> writer) {
  std::lock_guard lock(g_writer_mutex);
  g_writer = std::move(writer);
}

Status copy_image_to_clipboard(AppHandle&, const std::filesystem::path& path) {
  // Also run on the main thread (copy_shot): a FIFO or a device under the
  // shot's name is refused at once by the reader, never waited on.
  auto file = read_file(path, kMaxImageFileBytes, Links::Follow);
  if (!file) return std::move(file).take_error();
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file->data()), file->size());
  auto picture = sniff_image_format(bytes) != ImageFormat::Unknown ? decode_image(bytes)
                                                                     : decode_by_extension(path, bytes);
  if (!picture) return std::move(picture).take_error();

  ignore_clipboard_from(now_ms());
  auto writer = clipboard_writer();
  if (!writer) return err(std::string(kNoClipboard));
  std::string png;
  if (is_rgba8_png(bytes)) {
    png = std::move(*file);
  } else {
    auto encoded = encode_png(*picture);
    if (!encoded) return err(std::string(kNotConverted));
    png = std::move(*encoded);
  }
  return writer->write_image(std::move(picture).value(), std::move(png));
}

Status copy_text_to_clipboard(AppHandle&, std::string_view text) {
  ignore_clipboard_from(now_ms());
  auto writer = clipboard_writer();
  if (!writer) return err("ERR:copy|" + std::string(kNoClipboard));
  if (auto st = writer->write_text(std::string(text)); !st) return err("ERR:copy|" + st.error());
  return {};
}

}  // namespace mir
