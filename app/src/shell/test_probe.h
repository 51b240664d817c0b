// Commands for the end-to-end test of the desktop program, present only when
// MIRELANTA_TEST_PROBE names a file: the page's probe script writes what it
// observed there and asks for an event sent from a background thread.
#pragma once

#include <string>
#include <vector>

#include "shell/dispatcher.h"

namespace mir {

// Empty unless MIRELANTA_TEST_PROBE is set and non-empty.
std::vector<CommandRow> test_probe_rows();

// In test runs, "start-stage NAME <unix ms>" on standard error: where the
// benchmarks see the start go.
void test_start_stage(const char* name);

// In test runs whose script made the flag file "<probe>.flags/hold-<name>":
// waits until it makes "<probe>.flags/<name>" too. Otherwise returns at once.
void test_hold(const std::string& name);

}  // namespace mir
