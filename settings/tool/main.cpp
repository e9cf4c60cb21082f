// brisel: read and change settings files from the shell.
//
// Exit status: 0 done, 1 the command failed (missing file, section or setting, a file
// that does not parse completely, a file that cannot be written), 2 bad arguments.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "platform/errors.h"

using namespace brisel::tool;

namespace {

int run(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::cout << fullHelp();
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "brisel " BRISEL_VERSION "\n";
        return 0;
    }
    Arguments a = parseArguments(args);
    if (a.help) {
        std::cout << commandHelp(*a.command);
        return 0;
    }
    return runCommand(a);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const Failure& f) {
        // Every usage error points to the help.
        const bool pointed = f.status != kUsage || f.message.find("--help") != std::string::npos;
        std::cerr << "brisel: " << f.message << (pointed ? "" : " (brisel --help shows the usage)")
                  << "\n";
        return f.status;
    } catch (const platform::Error& e) {
        std::cerr << "brisel: " << e.description() << "\n";
        return kFailed;
    } catch (const std::exception& e) {
        std::cerr << "brisel: " << e.what() << "\n";
        return kFailed;
    }
}
