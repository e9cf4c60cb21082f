// The configuration as a value: read from and written to a settings tree, and the edits the
// window makes on a copy.

#include "config.h"

#include <gtest/gtest.h>

#include "brisel/settings.h"
#include "platform/testing.h"

namespace {

using tovrek::Config;
using tovrek::ConfigEdit;

class ConfigValue : public ::testing::Test {
  protected:
    // A settings object holding `xml`, as a freshly created file would load it.
    std::shared_ptr<brisel::ISettings> tree(const std::string& xml) {
        auto settings = brisel::newSettings();
        EXPECT_TRUE(settings->loadSettings((folder.path() / "none.xml").string()));
        EXPECT_TRUE(settings->loadXML(xml));
        return settings;
    }

    platform::testing::ScratchFolder folder{"tovrek-config"};
};

TEST_F(ConfigValue, AnEmptyTreeReadsAsTheDefaults) {
    const Config read = tovrek::readConfig(*tree("<Root></Root>"));
    EXPECT_EQ(read, Config{});
    EXPECT_EQ(read.folderCount(), 0);
    EXPECT_EQ(read.CompName, "My Computer");
    EXPECT_EQ(read.User, "User");
    EXPECT_EQ(read.Pass, tovrek::kDefaultPassword);
    EXPECT_EQ(read.SiteNo, 0);
}

TEST_F(ConfigValue, WhatIsWrittenReadsBackTheSame) {
    Config c;
    c.CompName = "Den & <PC>";
    c.SiteNo = -1;
    c.Pass = "$y$j9T$abc";
    c.User = "";
    c.VF.push_back({"Docs", "/home/me/Docs", "Docs", 2147483647, "2024-05-01 10:00:00"});
    c.VF.push_back({"", "/", "", 0, "Never"});
    auto settings = tree("<Root></Root>");
    tovrek::writeConfig(c, *settings);
    EXPECT_EQ(tovrek::readConfig(*tree(settings->getXML())), c);

    // A shorter table written over a longer one: the count rules, the rest is left.
    Config shorter = c;
    shorter.VF.resize(2);
    tovrek::writeConfig(shorter, *settings);
    EXPECT_EQ(tovrek::readConfig(*settings), shorter);
    EXPECT_EQ(settings->getSetting("Path", platform::Variant::missing(), "VF2").toText(), "/");
}

TEST_F(ConfigValue, EditsOfACopyKeepTrackOfTheFoldersTheyCameFrom) {
    Config live;
    for (const char* name : {"A", "B", "C"}) {
        live.VF.push_back({name, std::string("/") + name, name, 0, "Never"});
    }
    ConfigEdit edit(live);
    EXPECT_EQ(edit.from, (std::vector<int16_t>{0, 1, 2, 3}));
    tovrek::removeFolder(edit, 1);
    tovrek::addFolder(edit, "/d", "D", "D_");
    tovrek::removeFolder(edit, 2);
    EXPECT_EQ(edit.from, (std::vector<int16_t>{0, 2, 0}));
    ASSERT_EQ(edit.config.folderCount(), 2);
    EXPECT_EQ(edit.config.VF[1].Name, "B");
    EXPECT_EQ(edit.config.VF[2], (tovrek::VirtualFolder{"D", "/d", "D_", 0, "Never"}));
    EXPECT_EQ(live.folderCount(), 3) << "the live configuration is untouched";

    for (int16_t k : {0, 3, -1}) {
        EXPECT_EQ(platform::testing::errorOf([&] { tovrek::removeFolder(edit, k); }), 9) << k;
    }
    EXPECT_EQ(tovrek::friendlyNameOf("/home/me/Music"), "Music");
    EXPECT_EQ(tovrek::friendlyNameOf("/"), "");
    EXPECT_EQ(tovrek::friendlyNameOf("Disk"), "Disk");
}

}  // namespace
