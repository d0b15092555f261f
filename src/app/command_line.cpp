/*
 * Walks argv once from left to right and stops at the first word that is not an option, at "--",
 * or at a help request or refused option, the last two leaving exitStatus set.
 */
#include "app/command_line.h"

#include <cstdio>
#include <string_view>

namespace eq::app {
namespace {

void usage(const char* program, const std::string& problem) {
    std::string text;
    if (!problem.empty()) text += problem + "\n";
    text += std::string("Usage of ") + program + ":\n  -iconf string\n    \tdefault config path\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    const char* program = argc > 0 ? argv[0] : "eqserver";
    // Copied before the options are parsed, so "-iconf x install" gives "-iconf" here.
    if (argc > 1) cl.first = argv[1];
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() < 2 || arg.front() != '-') break;  // first non-option ends the options
        if (arg == "--") break;
        // "-iconf=a" and "--iconf=a" both become "iconf=a"; the size check above makes arg[1]
        // readable.
        arg.remove_prefix(arg[1] == '-' ? 2 : 1);
        std::string name(arg.substr(0, arg.find('=')));
        if (name == "h" || name == "help") {
            usage(program, "");
            cl.exitStatus = 0;
            return cl;
        }
        if (name != "iconf") {
            usage(program, "flag provided but not defined: -" + name);
            cl.exitStatus = 2;
            return cl;
        }
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            cl.iconf = std::string(arg.substr(eq + 1));
        } else if (i + 1 < argc) {
            // Takes the next word even if it starts with a dash: "-iconf -h" stores "-h" and shows
            // no usage.
            cl.iconf = argv[++i];
        } else {
            usage(program, "flag needs an argument: -iconf");
            cl.exitStatus = 2;
            return cl;
        }
    }
    return cl;
}

}  // namespace eq::app
