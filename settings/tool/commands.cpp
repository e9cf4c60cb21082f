// What each brisel command does to its settings file.

#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "brisel/node_reader.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace brisel::tool {

namespace {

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

int runNamed(const Arguments& a) {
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

}  // namespace

int runCommand(const Arguments& a) {
    readDamagedFile = false;
    const int status = runNamed(a);
    return status == 0 && readDamagedFile ? kFailed : status;
}

}  // namespace brisel::tool
