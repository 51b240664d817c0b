// The web view's name and version, as problem reports state it.
#pragma once

#include <string>

namespace mir {

// "WebKitGTK <major>.<minor>.<micro>" of the library the program runs with.
std::string web_engine_text();

}  // namespace mir
