/*
 * A process-wide flag; several sets before one take wake only once.
 */
#include "library/recognition_wake.h"

#include <atomic>

namespace mir {

namespace {
std::atomic<bool> g_wake{false};
}

void set_ocr_wake() { g_wake.exchange(true); }

bool take_ocr_wake() { return g_wake.exchange(false); }

}  // namespace mir
