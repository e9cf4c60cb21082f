#pragma once
// Small helpers shared by the settings tests.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "brisel/node_reader.h"
#include "platform/testing.h"

namespace brisel_test {

// Lines joined by CR LF, as the writer lays them out.
inline std::string lines(std::initializer_list<std::string> parts) {
    std::string out;
    bool first = true;
    for (const auto& p : parts) {
        if (!first) {
            out += "\r\n";
        }
        out += p;
        first = false;
    }
    return out;
}

// Control characters made visible, so trees and values read well in failures.
inline std::string visible(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

// A test-case name from a description: letters and digits kept, the rest "_".
inline std::string caseName(std::string_view what) {
    std::string name;
    for (char c : what) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// The tree on one line: a section as Name(members), a setting as Name=value, members
// separated by commas; "Name=" for a setting with an empty value.
inline std::string shape(brisel::INodeReader& reader) {
    std::string out;
    size_t depth = 0;
    bool first = true;
    brisel::walkTree(reader, [&](const brisel::TreeEntry& e) {
        for (; depth > e.depth; --depth) {
            out += ")";
        }
        if (!first && out.back() != '(') {
            out += ",";
        }
        first = false;
        out += visible(e.name);
        if (e.isSection) {
            out += "(";
            depth = e.depth + 1;
        } else {
            out += "=" + visible(e.data);
            depth = e.depth;
        }
    });
    for (; depth > 0; --depth) {
        out += ")";
    }
    return out;
}

using platform::testing::errorOf;

// A fresh folder per test, removed afterwards.
class TempDir : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }
    platform::testing::ScratchFolder scratch{"brisel"};
    std::filesystem::path dir = scratch.path();
};

}  // namespace brisel_test
