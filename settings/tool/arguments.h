#pragma once
// The brisel tool's command line: its commands, the arguments of one call, the sections a
// user names, and the failure that ends a command with its message and exit status.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::tool {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Command {
    const char* name;
    std::vector<const char*> positional;  // names of the required arguments
    std::vector<const char*> options;     // "--section", "--root", "--default", ...
    const char* summary;
};

extern const std::vector<Command> kCommands;

// --help: the usage, then what each command does, the files and the exit status.
std::string fullHelp();
// COMMAND --help.
std::string commandHelp(const Command& c);

// A text in double quotes, for messages.
std::string quoted(std::string_view s);

// A failure of the command: the message for standard error and the exit status.
struct Failure {
    std::string message;
    int status = kFailed;
};

// Ends the command with a Failure.
[[noreturn]] void fail(const std::string& message, int status = kFailed);

// A section as the user names it: the root, or a name with an optional Index.
struct SectionRef {
    bool root = false;
    std::string name;
    int16_t index = -1;  // -1 without "[N]"
    std::string text;    // as written, for messages

    std::string described() const { return root ? "the root" : "section " + quoted(text); }
};

// "/" is the root; "NAME[N]" the Nth section NAME, N from 0 to 32767 (0 and 1 both the
// first, as for every Index); anything else a section name. A bad N fails as a usage error.
SectionRef parseSectionRef(const std::string& text);

struct Arguments {
    const Command* command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;

    std::optional<std::string> option(const std::string& name) const;
    // The section --section or --root names (Common without either).
    SectionRef section() const;
};

// The command and its arguments; a usage Failure when they are not what it takes.
Arguments parseArguments(const std::vector<std::string>& args);

}  // namespace brisel::tool
