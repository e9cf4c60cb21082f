#pragma once
// The round-trip check of the settings tests, which the fuzz target also runs on any bytes:
// any text loads without harm, the parse's verdict agrees with findParseProblem, and when every
// parsed name can be written back, writing, loading and writing again gives the same bytes.

#include <string>
#include <string_view>

#include "brisel/node_reader.h"
#include "platform/errors.h"

namespace brisel_testing {

// An empty text when the check holds, otherwise what went wrong.
inline std::string checkRoundTrip(std::string_view input) {
    auto reader = brisel::newNodeReader();
    bool loaded = reader->loadXML(std::string(input)).toBool();
    if (loaded == brisel::findParseProblem(input).has_value()) {
        return "loadXML and findParseProblem disagree";
    }
    bool writable = true;
    brisel::walkTree(*reader, [&](const brisel::TreeEntry& e) {
        if (e.name.find_first_of("<>") != std::string_view::npos ||
            (!e.name.empty() && e.name.front() == '/')) {
            writable = false;
        }
    });
    if (!writable) {
        return {};
    }
    std::string first;
    try {
        first = reader->makeXML();
    } catch (const platform::Error& e) {
        // Deeper than the writer's 16-bit depth: nothing to compare.
        if (e.number() == platform::err::Overflow) {
            return {};
        }
        return "makeXML failed: " + e.description();
    }
    // Loaded into the same reader, so that reusing the old tree's storage is covered too.
    if (!reader->loadXML(first).toBool()) {
        return "the written text does not load";
    }
    if (reader->makeXML() != first) {
        return "writing again gives other bytes";
    }
    return {};
}

}  // namespace brisel_testing
