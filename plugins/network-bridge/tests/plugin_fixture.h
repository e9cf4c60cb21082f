#pragma once
// The fixture of Selvane's plugin tests: a scratch copy of Selvane.so loaded through its entry
// point, the test host as its services object and the scripted KVX library in place of the
// real one. The test program shares one copy; each plugin object has state of its own.

#include <memory>
#include <string>

#include "host/testing/plugin_test.h"
#include "scripted_kvx.h"

namespace selvane {

class Selvane : public zalvo::testing::PluginTest<"Selvane"> {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        kvx = testing::installScriptedKvx();
    }
    void TearDown() override {
        PluginTest::TearDown();
        testing::restoreKvx();
    }

    // A plugin that went online with the sites of the test host.
    std::shared_ptr<zalvo::IZalvo> online() {
        auto plugin = create();
        plugin->GoOnline();
        return plugin;
    }
    testing::ScriptedNode& node() { return kvx->node(); }
    void reply(zalvo::IZalvo& plugin, std::string identifier, bool complete, std::string data,
               std::string header = "") {
        zalvo::Bytes bytes(data.begin(), data.end());
        plugin.requestReply(identifier, complete, bytes, header);
    }

    std::shared_ptr<testing::ScriptedKvx> kvx;
};

}  // namespace selvane
