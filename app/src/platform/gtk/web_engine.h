// The web view's version, as problem reports state it: the page cannot read it
// from its user agent, which names a frozen Safari version.
#pragma once

#include <string>

namespace mir {

// "<major>.<minor>.<micro>" of the WebKitGTK library the program runs with.
std::string web_engine_version();

}  // namespace mir
