// Handing a large buffer back before its owner goes out of scope. Assigning an
// empty string does not do it: libstdc++ keeps the old buffer when the string
// moved in is a short one held in place, as an empty one is.
#pragma once

#include <string>

namespace mir {

inline void release(std::string& s) { std::string().swap(s); }

}  // namespace mir
