// Entries planted at a name the programs write by (a temporary, ".part" or
// answer file): each is made at `at`, with what it names in the test's own
// folder `outside`, and checked afterwards to be as it was made.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace mir::test {

enum class Planted { LinkToFile, LinkToDevice, Fifo, Folder };
inline constexpr Planted kEveryPlanted[] = {Planted::LinkToFile, Planted::LinkToDevice,
                                            Planted::Fifo, Planted::Folder};

const char* planted_name(Planted p);

// Makes it. A device node is the test's own (never one of the system's); where
// the right to make one is missing, nothing is made and the reason is
// returned. Empty when made.
std::string plant(Planted p, const std::filesystem::path& at, const std::filesystem::path& outside);

// plant, for a loop over the kinds: false, with the reason on the test's
// output, where it cannot be made, so that the case is skipped.
bool planted(Planted p, const std::filesystem::path& at, const std::filesystem::path& outside);

// Whether what the entry named is as it was made: the file's bytes and mode,
// the device node's kind, numbers and mode; and a folder's content, where it
// stands or moved aside to "<at>.not-a-file".
::testing::AssertionResult kept_as_planted(Planted p, const std::filesystem::path& at,
                                           const std::filesystem::path& outside);

}  // namespace mir::test
