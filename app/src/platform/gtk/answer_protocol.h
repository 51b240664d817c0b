// What the program and its web-process extension agree on for large answers.
//
// The program puts the answer's UTF-8 text, followed by one NUL byte, at the
// start of a memory file (memfd) that it has sealed against shrinking, growing
// and any new writable use, and sends the page a WebKitUserMessage named
// `kAnswerMessage` with the parameters (s token, t text length in bytes) and
// that one file descriptor. The extension parses the text into the page's own
// JavaScript world and hands the value to the page's bridge with
// `__mirelanta.arrive(token, value, pieces)` (pieces: the value is a list of
// arrays to join, a large array parsed in pieces); it replies with the same
// name and a string: empty when the value arrived, else why not. Only then does the
// program answer the page's call with "3" + token, and the bridge takes the
// value that arrived under it. The program reuses the file for later answers
// only after the reply.
//
// The extension is initialised with (s page origin, b log timings).
#pragma once

namespace mir {

inline constexpr const char* kAnswerMessage = "mirelanta-answer";
// Beside the executable; nothing else lies in that folder.
inline constexpr const char* kWebExtensionFolder = "webext";
inline constexpr const char* kWebExtensionFile = "libmirelanta-webext.so";

}  // namespace mir
