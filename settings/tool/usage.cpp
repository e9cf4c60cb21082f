// The brisel tool's commands and the help texts made from them.

#include <algorithm>

#include "arguments.h"
#include "platform/text.h"

namespace brisel::tool {

const std::vector<Command> kCommands = {
    {"get",
     {"FILE", "KEY"},
     {"--section", "--root", "--default"},
     "print the value of KEY; exit 1 when it is missing and no default is given"},
    {"set",
     {"FILE", "KEY", "VALUE"},
     {"--section", "--root"},
     "store VALUE under KEY and save the file (created when missing); NAME[N] may add\n"
     "  the next section of that name"},
    {"delete",
     {"FILE", "KEY"},
     {"--section", "--root"},
     "remove the first setting KEY of the section"},
    {"delete-section",
     {"FILE", "SECTION"},
     {},
     "remove the first member named SECTION (SECTION[N]: the Nth), with its content"},
    {"sections",
     {"FILE"},
     {"--include-common"},
     "print the names of the top-level sections, one a line (without Common unless asked)"},
    {"dump", {"FILE"}, {}, "print the tree, one member a line, indented, values quoted"},
    {"check", {"FILE"}, {}, "exit 0 when the file parses completely, 1 with the parse error"},
};

std::string optionText(const std::string& option) {
    if (option == "--section") {
        return "[--section SECTION]";
    }
    if (option == "--root") {
        return "[--root]";
    }
    if (option == "--default") {
        return "[--default VALUE]";
    }
    return "[" + option + "]";
}

std::string usageLine(const Command& c) {
    std::string line = std::string("brisel ") + c.name;
    for (const char* p : c.positional) {
        line += std::string(" ") + p;
    }
    for (const char* o : c.options) {
        line += " " + optionText(o);
    }
    return line;
}

constexpr const char* kSectionForms =
    "SECTION defaults to \"Common\"; NAME[N] is the Nth section NAME (counted from 1),\n"
    "\"/\" or --root the root itself (for keys directly under the root).";

std::string fullHelp() {
    std::string text =
        "Usage: brisel COMMAND FILE [ARGUMENTS] [OPTIONS]\n"
        "Reads and changes settings files.\n\nCommands:\n";
    for (const auto& c : kCommands) {
        text += "  " + usageLine(c) + "\n      " +
                platform::replaceAll(c.summary, "\n  ", "\n      ") + "\n";
    }
    text +=
        "  brisel COMMAND --help\n      show the usage of one command\n"
        "  brisel --version\n      show the version\n\n"
        "Options:\n"
        "  --section SECTION  the section of the key (default: Common)\n"
        "  --root             the keys directly under the root (as --section /)\n"
        "  --default VALUE    the value get prints when the key is missing\n"
        "  --include-common   sections lists Common too\n\n";
    text += "Sections:\n  " + platform::replaceAll(kSectionForms, "\n", "\n  ");
    text +=
        "\n\nFiles:\n"
        "  FILE               a settings file; set writes it whole (created when missing)\n"
        "                     and never changes a file that does not parse completely\n\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  the command failed: a missing file, section or setting, a file that does\n"
        "     not parse completely (get, sections and dump print what was read before\n"
        "     the fault), a file that cannot be written\n"
        "  2  wrong arguments\n";
    return text;
}

std::string commandHelp(const Command& c) {
    return "Usage: " + usageLine(c) + "\n  " + c.summary + ".\n" +
           (std::find(c.options.begin(), c.options.end(), std::string("--section")) !=
                    c.options.end()
                ? std::string(kSectionForms) + "\n"
                : "");
}

}  // namespace brisel::tool
