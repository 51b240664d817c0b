// The host's command line and its registration with the browsers.
//
//   --version      prints "0.1.2"
//   --register     writes the native-messaging manifest into the data home and
//                  into the NativeMessagingHosts folder of Chrome, Chromium and
//                  Edge under $XDG_CONFIG_HOME (else ~/.config); "--alias"
//                  anywhere after it is accepted and only logged
//   --unregister   removes the browsers' manifests and the data-home one, and
//                  the browsers' folders that registration made, once empty
//   anything else  the message loop on standard input and output
// Only the first argument chooses, compared exactly.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace mir::host {

inline constexpr std::string_view kAppId = "media.tavimoro.mirelanta";
// Our companion extension; browsers start the host only for this origin.
inline constexpr std::string_view kExtensionId = "kobjnhmpceleagdfhdnmiopcjgbkafle";
static_assert(kExtensionId.size() == 32);

// The manifest text (pretty, sorted keys) for the executable at `exe`.
std::string manifest_text(const std::filesystem::path& exe);

// Data-home manifest path: <data home>/media.tavimoro.mirelanta.json.
std::filesystem::path home_manifest_path(const std::filesystem::path& home);

// The browsers' manifest paths, Chrome, Chromium, Edge in that order.
Result<std::vector<std::filesystem::path>> browser_manifest_paths();

// Success text or error text of the two commands.
Result<std::string> register_host(bool alias);
Result<std::string> unregister_host();

// Prints the outcome (stdout or stderr, failures also to host.log); the exit code.
int finish_command(const Result<std::string>& outcome);

int host_main(int argc, char** argv);

}  // namespace mir::host
