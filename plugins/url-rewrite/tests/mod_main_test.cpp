// The table and the state of one plugin object, on the copy of the module linked into this
// test program (apart from the loaded Morvit.so of the plugin tests). Nothing here
// constructs cCallBack, so no settings file is read or written.

#include "mod_main.h"

#include <gtest/gtest.h>

#include "host/testing/test_host.h"
#include "platform/testing.h"

namespace {

class ModMain : public ::testing::Test {
  protected:
    void SetUp() override {
        host = zalvo::testing::installTestHost();
        state.host.attach(host);
    }
    std::shared_ptr<zalvo::testing::TestHost> host;
    morvit::modMain state;
    std::vector<std::string>& From = state.From;
    std::vector<std::string>& To = state.To;
};

using platform::testing::errorOf;

TEST_F(ModMain, AddAndRemoveKeepTheOrderOfTheOtherEntries) {
    for (const char* name : {"1", "2", "3"}) {
        state.addEntry(std::string("\\f") + name, std::string("\\t") + name);
    }
    EXPECT_EQ(state.entryCount(), 3);
    state.removeEntry(1);  // row 1 shows entry 2
    EXPECT_EQ(From, (std::vector<std::string>{"", "\\f1", "\\f3"}));
    EXPECT_EQ(To, (std::vector<std::string>{"", "\\t1", "\\t3"}));

    // Rows that show no entry change nothing.
    for (int row : {-1, 2}) {
        EXPECT_EQ(errorOf([&] { state.removeEntry(row); }), 9) << row;
    }
    EXPECT_EQ(state.entryCount(), 2);

    state.removeEntry(0);
    state.removeEntry(0);
    EXPECT_EQ(state.entryCount(), 0);
    EXPECT_EQ(From, std::vector<std::string>{""});
    EXPECT_EQ(To, std::vector<std::string>{""});
}

TEST_F(ModMain, RequestsSeeTheTableAsItStandsAfterEveryChange) {
    auto addEntry = [&](const char* from, const char* to) { state.addEntry(from, to); };
    auto removeEntry = [&](int row) { state.removeEntry(row); };
    auto rewrite = [&](std::string resource) {
        std::string path = "/srv" + resource;
        state.Rewrite(resource, path);
        return resource;
    };
    addEntry("\\caf\xC3\xA9", "\\1");  // \café
    addEntry("\\b", "\\2");
    addEntry("\\c", "\\3");
    EXPECT_EQ(rewrite("\\CAF\xC3\x89"), "\\1");
    removeEntry(0);
    // Every entry moved up one place: the upper-case forms moved with them.
    struct Case {
        const char* resource;
        const char* rewritten;
    };
    for (auto c :
         {Case{"\\CAF\xC3\x89", "\\CAF\xC3\x89"}, Case{"\\B", "\\2"}, Case{"\\C", "\\3"}}) {
        EXPECT_EQ(rewrite(c.resource), c.rewritten) << c.resource;
    }
    // An entry added after a removal, as many as before: each entry keeps its own form.
    addEntry("\\d", "\\4");
    EXPECT_EQ(rewrite("\\D"), "\\4");
    EXPECT_EQ(rewrite("\\C"), "\\3");
    // A table handed back by the settings window.
    morvit::RewriteTable edited = state.table();
    edited.removeEntry(2);
    edited.addEntry("\\e", "\\5");
    state.setTable(edited);
    EXPECT_EQ(rewrite("\\E"), "\\5");
    EXPECT_EQ(rewrite("\\D"), "\\D");
    // A direct edit of the From texts, then the refresh.
    From[1] = "\\x";
    state.refreshUpperCase();
    EXPECT_EQ(rewrite("\\X"), "\\2");
    EXPECT_EQ(rewrite("\\B"), "\\B");
    EXPECT_EQ(From[1], "\\x") << "the table keeps its texts as entered";
}

TEST_F(ModMain, SixteenBitEntryNumbersLimitTheTable) {
    From.resize(morvit::kMaxEntries + 1, "\\other");
    To.resize(morvit::kMaxEntries + 1, "\\x");
    EXPECT_EQ(state.entryCount(), 32766);
    EXPECT_EQ(errorOf([&] { state.addEntry("\\f", "\\t"); }), 6);
    EXPECT_EQ(state.entryCount(), 32766);

    struct Case {
        size_t entries;
        const char* resource;
        const char* wantResource;
        int32_t error;
    };
    // Scanning the whole of a table of 32,767 entries steps the counter past 32,767.
    for (auto c : {Case{32766, "\\miss", "\\miss", 0}, Case{32767, "\\last", "\\x", 0},
                   Case{32767, "\\miss", "\\miss", 6}}) {
        SCOPED_TRACE(std::to_string(c.entries) + " " + c.resource);
        From.resize(c.entries + 1, "\\other");
        To.resize(c.entries + 1, "\\x");
        From.back() = "\\last";
        state.refreshUpperCase();
        std::string resource = c.resource, path = std::string("/srv") + c.resource;
        EXPECT_EQ(errorOf([&] { state.Rewrite(resource, path); }), c.error);
        EXPECT_EQ(resource, c.wantResource);
    }
}

}  // namespace
