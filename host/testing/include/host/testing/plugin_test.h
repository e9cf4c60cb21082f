#pragma once
// PluginTest: the fixture a plugin's tests build on, the plugin as the host sees it.
//
// One scratch copy of the plugin (PluginCopy) for the whole test program: a second copy of
// the same plugin would replace the first one's registration. The recording TestHost is
// installed afresh for every test as the services object, objects are made through the
// registry by the ProgID the copy's entry point returned, and the plugin's data files live
// in the copy's own folder. A plugin's tests name their plugin and, for window tests, the
// fixture to build on:
//
//     class MorvitPlugin : public zalvo::testing::PluginTest<"Morvit"> { ... };
//     class FrmMain : public zalvo::testing::PluginTest<"Tovrek", WindowTest> { ... };
//
// Only test programs include this (it uses the build tree's path, ZALVO_BUILD_DIR).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/izalvo.h"
#include "host/testing/plugin_copy.h"
#include "host/testing/test_host.h"
#include "platform/files.h"

namespace zalvo::testing {

// A plugin's name as a template argument.
template <size_t N>
struct PluginName {
    // NOLINTNEXTLINE(google-explicit-constructor): written as a plain string literal.
    constexpr PluginName(const char (&name)[N]) { std::copy_n(name, N, text); }
    char text[N];
};

template <PluginName Name, class Base = ::testing::Test>
class PluginTest : public Base {
  protected:
    static PluginCopy& copy() {
        static PluginCopy copy(ZALVO_BUILD_DIR, Name.text);
        return copy;
    }
    // A new plugin object, made as the host makes it.
    static std::shared_ptr<IZalvo> create() { return copy().create(); }
    // The path of `name` in the copy's folder, where the plugin keeps its data files.
    static std::string file(const std::string& name) {
        return platform::joinPath(copy().folder(), name);
    }

    void SetUp() override {
        Base::SetUp();
        host = installTestHost();
    }
    void TearDown() override {
        // A submitted request and a recorded call hold the plugin object, which holds the
        // host: the test lets go of them so that nothing outlives the test in a cycle.
        host->submitted.clear();
        host->calls.clear();
        Base::TearDown();
    }

    // The calls of one operation of the services object, in order.
    std::vector<Call> callsOf(const std::string& operation) const {
        std::vector<Call> found;
        for (const auto& call : host->calls) {
            if (call.operation == operation) {
                found.push_back(call);
            }
        }
        return found;
    }

    std::shared_ptr<TestHost> host;
};

}  // namespace zalvo::testing
