// The program's half of the answer channel (answer_protocol.h): large answers
// reach the page through the web-process extension beside the executable, in a
// sealed memory file, instead of WebKit's loader (which needs seconds for the
// shot list of a large library). The memory files are kept and reused: fresh
// pages for tens of megabytes cost more than the copy.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/answer_file.h"

namespace mir {

class AnswerChannel {
 public:
  AnswerChannel() = default;
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;

  // Gives the web context the extension found beside the executable; false
  // (and every answer left to the loader) when there is none. Call before the
  // first web view exists.
  bool attach(WebKitWebContext* context, const std::string& page_origin, bool log_timings);
  bool attached() const { return attached_; }

  // Sends `text` to the page of `view`; `done` runs on the main thread with
  // true once the value arrived in the page under `token`, or with false and
  // the text back when it could not be sent (the caller then uses the
  // loader). Call on the main thread.
  using Done = std::function<void(bool arrived, std::string text_back)>;
  void send(WebKitWebView* view, const std::string& token, std::string text, Done done);

 private:
  AnswerFile* take_file(std::size_t bytes);
  void release(AnswerFile* file);

  bool attached_ = false;
  bool log_timings_ = false;
  std::vector<std::unique_ptr<AnswerFile>> files_;
  std::unordered_set<const AnswerFile*> busy_;  // sent, the page has not replied yet
};

}  // namespace mir
