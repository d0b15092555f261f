#pragma once
// The command line: the one option "iconf" (accepted, without effect) and the first argument
// ("install", "remove", anything else runs the service).
#include <optional>
#include <string>

namespace eq::app {

struct CommandLine final {
    std::string first;  // the word right after the program's name ("" when none)
    std::string iconf;
    // Set when the process must end now (usage shown): 0 for -h, 2 for a bad option.
    std::optional<int> exitStatus;
};

// Parses like a flag set with one text option; prints the usage text on standard error when
// the options are refused.
CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace eq::app
