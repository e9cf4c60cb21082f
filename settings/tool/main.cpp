// brisel: read and change settings files from the shell.
//
// Exit status: 0 done, 1 the command failed (missing file, section or setting, a file
// that does not parse completely, a file that cannot be written), 2 bad arguments.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brisel/node_reader.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Command {
    const char* name;
    std::vector<const char*> positional;  // names of the required arguments
    std::vector<const char*> options;     // "--section", "--root", "--default", ...
    const char* summary;
};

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

bool takesValue(const std::string& option) {
    return option != "--include-common" && option != "--root";
}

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

// --help: the usage, then what each command does, the files and the exit status.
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

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// A value on one line: quotes, backslashes and control characters escaped.
std::string escaped(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// A failure of the command: the message for standard error and the exit status.
struct Failure {
    std::string message;
    int status = kFailed;
};

[[noreturn]] void fail(const std::string& message, int status = kFailed) {
    throw Failure{message, status};
}

// A section as the user names it: the root, or a name with an optional Index.
struct SectionRef {
    bool root = false;
    std::string name;
    int16_t index = -1;  // -1 without "[N]"
    std::string text;    // as written, for messages

    std::string described() const { return root ? "the root" : "section " + quoted(text); }
};

// "/" is the root; "NAME[N]" the Nth section NAME, N from 0 to 32767 (0 and 1 both the
// first, as for every Index); anything else a section name.
SectionRef parseSectionRef(const std::string& text) {
    SectionRef ref;
    ref.text = text;
    if (text == "/") {
        ref.root = true;
        return ref;
    }
    ref.name = text;
    auto open = text.rfind('[');
    if (text.empty() || text.back() != ']' || open == std::string::npos) {
        return ref;
    }
    std::string digits = text.substr(open + 1, text.size() - open - 2);
    bool number =
        !digits.empty() && digits.size() <= 5 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number || std::stoi(digits) > 32767) {
        fail("section " + quoted(text) + ": N in NAME[N] must be a number from 0 to 32767", kUsage);
    }
    ref.name = text.substr(0, open);
    ref.index = static_cast<int16_t>(std::stoi(digits));
    return ref;
}

struct Arguments {
    const Command* command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;

    std::optional<std::string> option(const std::string& name) const {
        auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional(it->second);
    }
    SectionRef section() const {
        if (option("--root")) {
            return parseSectionRef("/");
        }
        return parseSectionRef(option("--section").value_or("Common"));
    }
};

Arguments parseArguments(const std::vector<std::string>& args) {
    Arguments a;
    if (args.empty()) {
        fail("missing command (brisel --help shows the usage)", kUsage);
    }
    for (const auto& c : kCommands) {
        if (args[0] == c.name) {
            a.command = &c;
        }
    }
    if (a.command == nullptr) {
        fail("unknown command " + quoted(args[0]) + " (brisel --help shows the usage)", kUsage);
    }
    const Command& c = *a.command;
    auto usage = [&](const std::string& message) {
        fail(message + " (brisel " + c.name + " --help shows the usage)", kUsage);
    };
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            a.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help") {
            a.help = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (std::find(c.options.begin(), c.options.end(), name) == c.options.end()) {
            usage("unknown option " + quoted(name) + " for " + c.name);
        }
        if (a.options.count(name) != 0) {
            usage("option " + quoted(name) + " given twice");
        }
        if (takesValue(name)) {
            if (!value) {
                if (i + 1 >= args.size()) {
                    usage("option " + quoted(name) + " needs a value");
                }
                value = args[++i];
            }
        } else if (value) {
            usage("option " + quoted(name) + " takes no value");
        }
        a.options[name] = value.value_or("");
    }
    if (a.help) {
        return a;
    }
    if (a.options.count("--root") != 0 && a.options.count("--section") != 0) {
        usage("--root and --section both name the section");
    }
    a.section();  // a malformed SECTION is a usage error before anything is read
    if (a.positional.size() < c.positional.size()) {
        usage(std::string("missing ") + c.positional[a.positional.size()]);
    }
    if (a.positional.size() > c.positional.size()) {
        usage("unexpected argument " + quoted(a.positional[c.positional.size()]));
    }
    return a;
}

// A name the file can hold and give back: not empty, no "<" or ">", not starting with "/".
void requireWritableName(const std::string& what, const std::string& name) {
    if (name.empty() || name.find_first_of("<>") != std::string::npos || name.front() == '/') {
        fail(what + " " + quoted(name) +
                 " cannot be stored: names must not be empty, hold \"<\" or \">\", or start "
                 "with \"/\"",
             kUsage);
    }
}

size_t lineOf(const std::string& text, size_t offset) {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        line += text[i] == '\n' ? 1 : 0;
    }
    return line;
}

std::string parseMessage(const std::string& file, const std::string& text,
                         const brisel::ParseProblem& problem) {
    return quoted(file) + " line " + std::to_string(lineOf(text, problem.offset)) + ": " +
           problem.error.description();
}

std::string readExisting(const std::string& file) {
    if (platform::folderExists(file)) {
        fail(quoted(file) + " is a folder, not a settings file");
    }
    if (!platform::fileExists(file)) {
        fail("no such file " + quoted(file));
    }
    try {
        return platform::readFile(file);
    } catch (const platform::Error& e) {
        fail("cannot read " + quoted(file) + ": " + platform::describeError(e.number()));
    }
}

enum class Mode { Read, Change, Create };

// Set when a command read a file that does not parse completely: it shows what was read,
// and then exits 1.
bool readDamagedFile = false;

// The file's tree. A file that does not parse completely is read as far as it goes, with
// its error on standard error; it is never changed, since writing it back would drop what
// was not read.
std::shared_ptr<brisel::INodeReader> load(const std::string& file, Mode mode) {
    auto reader = brisel::newNodeReader();
    if (mode == Mode::Create && !platform::fileExists(file) && !platform::folderExists(file)) {
        reader->startNew("Root");
        return reader;
    }
    std::string text = readExisting(file);
    if (auto problem = brisel::findParseProblem(text)) {
        if (mode != Mode::Read) {
            fail(parseMessage(file, text, *problem) + "; the file is left unchanged");
        }
        std::cerr << "brisel: " << parseMessage(file, text, *problem)
                  << " (only what comes before it is read)\n";
        readDamagedFile = true;
    }
    reader->loadXML(text);
    if (mode != Mode::Read) {
        bool unnamedRoot = false;
        brisel::walkTree(*reader, [&](const brisel::TreeEntry& e) {
            unnamedRoot = unnamedRoot || (e.depth == 0 && e.name.empty());
        });
        if (unnamedRoot) {
            fail(quoted(file) + ": the root tag has no name; the file is left unchanged");
        }
    }
    return reader;
}

void save(brisel::INodeReader& reader, const std::string& file) {
    try {
        reader.saveFile(file);
    } catch (const platform::Error& e) {
        fail("cannot write " + quoted(file) + ": " + platform::describeError(e.number()));
    }
}

// Moves the cursor to the named section. A missing one is created (in memory) when
// `create` is set, else the command fails.
void enter(brisel::INodeReader& reader, const SectionRef& ref, const std::string& file,
           bool create) {
    reader.goToRoot();
    if (ref.root || reader.enterSection(ref.name, ref.index, false)) {
        return;
    }
    if (!create) {
        fail("no " + ref.described() + " in " + quoted(file));
    }
    reader.enterSection(ref.name, ref.index, true);
}

int get(const Arguments& a) {
    const std::string& file = a.positional[0];
    auto reader = load(file, Mode::Read);
    auto fallback = a.option("--default");
    SectionRef ref = a.section();
    // A missing section is created in memory only; the file is not written.
    enter(*reader, ref, file, true);
    try {
        std::cout << reader->getSetting(a.positional[1]).toText() << "\n";
    } catch (const platform::Error& e) {
        if (e.number() != platform::err::SettingNotFound || !fallback) {
            std::string hint;
            bool sectionGiven = a.option("--section") || a.option("--root");
            reader->goToRoot();
            if (e.number() == platform::err::SettingNotFound && !sectionGiven &&
                reader->getOccurrances(a.positional[1]) > 0) {
                hint = "; " + quoted(a.positional[1]) + " is directly under the root: --root";
            }
            fail(e.description() + " (" + ref.described() + " of " + quoted(file) + ")" + hint);
        }
        std::cout << *fallback << "\n";
    }
    return 0;
}

// How many sections of this name the current section holds.
int sectionsNamed(brisel::INodeReader& reader, const std::string& name) {
    platform::TextArray names = reader.listSections();
    const std::string wanted = platform::toUpper(name);
    int count = 0;
    for (int32_t i = 1; i <= names.upper(); ++i) {
        count += platform::toUpper(names.at(i)) == wanted ? 1 : 0;
    }
    return count;
}

int set(const Arguments& a) {
    const std::string& file = a.positional[0];
    SectionRef ref = a.section();
    requireWritableName("key", a.positional[1]);
    if (!ref.root) {
        requireWritableName("section", ref.name);
    }
    auto reader = load(file, Mode::Create);
    reader->goToRoot();
    if (!ref.root && !reader->enterSection(ref.name, ref.index, false)) {
        // Only the next section of the name is added: NAME[5] in a file with two NAME
        // sections is refused rather than taken as a third.
        int existing = sectionsNamed(*reader, ref.name);
        if (ref.index > existing + 1) {
            fail("no " + ref.described() + " in " + quoted(file) + ": it has " +
                 std::to_string(existing) + " section" + (existing == 1 ? "" : "s") + " " +
                 quoted(ref.name) + "; " + ref.name + "[" + std::to_string(existing + 1) +
                 "] adds one");
        }
        reader->enterSection(ref.name, ref.index, true);
    }
    reader->saveSetting(a.positional[1], platform::Variant(a.positional[2]));
    save(*reader, file);
    return 0;
}

int deleteKey(const Arguments& a) {
    const std::string& file = a.positional[0];
    const std::string& key = a.positional[1];
    SectionRef ref = a.section();
    auto reader = load(file, Mode::Change);
    enter(*reader, ref, file, false);
    if (reader->getOccurrances(key) == 0) {
        fail("no setting " + quoted(key) + " in " + ref.described() + " of " + quoted(file));
    }
    reader->deleteSetting(key);
    save(*reader, file);
    return 0;
}

int deleteSection(const Arguments& a) {
    const std::string& file = a.positional[0];
    SectionRef ref = parseSectionRef(a.positional[1]);
    if (ref.root) {
        fail("the root cannot be deleted", kUsage);
    }
    auto reader = load(file, Mode::Change);
    if (reader->getOccurrances(ref.name) < std::max<int16_t>(ref.index, 1)) {
        fail("no section " + quoted(ref.text) + " in " + quoted(file));
    }
    reader->deleteSetting(ref.name, ref.index);
    save(*reader, file);
    return 0;
}

int sections(const Arguments& a) {
    auto reader = load(a.positional[0], Mode::Read);
    bool includeCommon = a.option("--include-common").has_value();
    platform::TextArray names = reader->listSections();
    for (int32_t i = 1; i <= names.upper(); ++i) {
        if (includeCommon || platform::toUpper(names.at(i)) != "COMMON") {
            std::cout << names.at(i) << "\n";
        }
    }
    return 0;
}

int dump(const Arguments& a) {
    auto reader = load(a.positional[0], Mode::Read);
    brisel::walkTree(*reader, [](const brisel::TreeEntry& e) {
        std::cout << std::string(2 * e.depth, ' ') << e.name;
        if (!e.isSection) {
            std::cout << " = " << escaped(e.data);
        }
        std::cout << "\n";
    });
    return 0;
}

int check(const Arguments& a) {
    const std::string& file = a.positional[0];
    std::string text = readExisting(file);
    if (auto problem = brisel::findParseProblem(text)) {
        fail(parseMessage(file, text, *problem));
    }
    std::cout << quoted(file) << " parses completely\n";
    return 0;
}

int runCommand(const Arguments& a) {
    std::string name = a.command->name;
    if (name == "get") {
        return get(a);
    }
    if (name == "set") {
        return set(a);
    }
    if (name == "delete") {
        return deleteKey(a);
    }
    if (name == "delete-section") {
        return deleteSection(a);
    }
    if (name == "sections") {
        return sections(a);
    }
    if (name == "dump") {
        return dump(a);
    }
    return check(a);
}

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
    const int status = runCommand(a);
    return status == 0 && readDamagedFile ? kFailed : status;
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
