// plix: make, list and print packages from the shell.
//
// Exit status: 0 done, 1 the package could not be read or written (the reader's message),
// 2 bad arguments.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/packages/package_reader.h"
#include "platform/packages/package_writer.h"

namespace {

namespace packages = platform::packages;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "Usage:\n"
    "  plix create OUT.plix [--title TEXT] FILE...\n"
    "      make a package of the files, each named as given (relative, \"/\" between\n"
    "      folders); the title is the archive comment\n"
    "  plix list PACKAGE\n"
    "      print the title, then the name of each file, one a line\n"
    "  plix cat PACKAGE NAME\n"
    "      write the bytes of the file NAME to standard output\n"
    "  plix --help\n"
    "  plix --version\n"
    "\n"
    "Exit status: 0 done, 1 the package could not be read or written, 2 bad arguments.\n";

// A usage error: one line that says what is wrong and where to read how it is used.
int usage(const std::string& problem) {
    std::cerr << "plix: " << problem << " (see plix --help)\n";
    return kUsage;
}

// What an error says, without the general text of its number where it only repeats that an
// argument was refused.
std::string message(const platform::Error& e) {
    std::string text = e.description();
    std::string general = std::string(platform::describeError(e.number())) + ": ";
    if (e.number() == platform::err::InvalidCall && text.starts_with(general)) {
        text.erase(0, general.size());
    }
    return text;
}

// An option where a package belongs ("plix create --help", "plix list --title x") is a
// mistake, not a file name, so no file of that name is made or read; a package whose name
// starts with "--" is named "./--name".
bool isOption(const std::string& arg) {
    return arg.starts_with("--");
}

int create(const std::vector<std::string>& args) {
    if (args.empty()) {
        return usage("create needs the package to write");
    }
    if (isOption(args[0])) {
        return usage("create needs the package to write before " + args[0]);
    }
    std::string title;
    std::vector<packages::PackageEntry> entries;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--title") {
            if (i + 1 == args.size()) {
                return usage("--title needs a text");
            }
            title = args[++i];
            continue;
        }
        if (isOption(args[i])) {
            return usage("unknown option " + args[i]);
        }
        if (std::string why = packages::checkEntryName(args[i]); !why.empty()) {
            return usage(args[i] + ": " + why);
        }
        entries.push_back({args[i], args[i], {}, false});
    }
    packages::writePackage(args[0], title, entries);
    return 0;
}

std::shared_ptr<packages::IPackageReader> openPackage(const std::string& path) {
    auto reader = packages::newPackageReader();
    int32_t ignored = 0;
    reader->OpenPackage(path, ignored);
    return reader;
}

int list(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        return usage("list takes one package");
    }
    if (isOption(args[0])) {
        return usage("unknown option " + args[0]);
    }
    auto reader = openPackage(args[0]);
    std::string text;
    reader->GetTitle(text);
    std::cout << text << "\n";
    int32_t count = 0;
    reader->GetFileCount(count);
    for (int32_t i = 1; i <= count; ++i) {
        reader->GetFileName(i, text);
        std::cout << text << "\n";
    }
    return 0;
}

int cat(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return usage("cat takes a package and a name");
    }
    if (isOption(args[0])) {
        return usage("unknown option " + args[0]);
    }
    auto reader = openPackage(args[0]);
    int32_t index = 0;
    reader->FindFile(args[1], index);
    if (index == 0) {
        std::cerr << "plix: " << args[0] << " holds no file " << args[1] << "\n";
        return kFailed;
    }
    packages::Bytes data;
    reader->GetFileData(index, data);
    if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
        std::fflush(stdout) != 0) {
        std::cerr << "plix: cannot write to standard output\n";
        return kFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage("no command given");
    }
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << "plix: make, list and print packages.\n" << kUsageText;
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "plix " PLIX_VERSION "\n";
        return 0;
    }
    std::string command = args[0];
    args.erase(args.begin());
    try {
        if (command == "create") {
            return create(args);
        }
        if (command == "list") {
            return list(args);
        }
        if (command == "cat") {
            return cat(args);
        }
    } catch (const platform::Error& e) {
        // The writer refuses names and titles it is given with error 5.
        if (command == "create" && e.number() == platform::err::InvalidCall) {
            return usage(message(e));
        }
        std::cerr << "plix: " << message(e) << "\n";
        return kFailed;
    }
    return usage("unknown command " + command);
}
