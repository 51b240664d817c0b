// Putting the program's own copies on the desktop's clipboard. Implemented on
// X11 by an owner with its own connection and thread (platform/x11); faked in
// tests. Any thread; each call returns once the clipboard is ours or failed.
#pragma once

#include <string>

#include "common/result.h"
#include "image/image.h"

namespace mir {

class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  // Offers the picture as "image/png" (these bytes) and as a bitmap made from
  // the pixels when asked for. Errors are the clipboard's texts.
  virtual Status write_image(Image picture, std::string png) = 0;
  // Offers UTF-8 text. Errors are the clipboard's texts, without a prefix.
  virtual Status write_text(std::string text) = 0;
};

}  // namespace mir
