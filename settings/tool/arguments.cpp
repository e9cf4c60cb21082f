// Reading the brisel tool's command line.

#include <algorithm>

#include "arguments.h"

namespace brisel::tool {

namespace {

bool takesValue(const std::string& option) {
    return option != "--include-common" && option != "--root";
}

}  // namespace

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

[[noreturn]] void fail(const std::string& message, int status) {
    throw Failure{message, status};
}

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

std::optional<std::string> Arguments::option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional(it->second);
}

SectionRef Arguments::section() const {
    if (option("--root")) {
        return parseSectionRef("/");
    }
    return parseSectionRef(option("--section").value_or("Common"));
}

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

}  // namespace brisel::tool
