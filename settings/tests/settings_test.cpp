// The settings facade: sections of values, setting arrays, and failures reported
// through the Error event instead of raised.

#include "brisel/settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "helpers.h"
#include "platform/files.h"
#include "platform/registry.h"

using brisel_test::lines;
using platform::TextArray;
using platform::Variant;

namespace {

struct Event {
    int16_t number;
    std::string description;
    std::string source;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << e.number << " " << e.description << " [" << e.source << "]";
}

struct Recorder : brisel::ISettingsEvents {
    void Error(int16_t n, const std::string& d, const std::string& s) override {
        events.push_back({n, d, s});
    }
    std::vector<Event> events;
};

class Facade : public brisel_test::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        settings = brisel::newSettings();
        recorder = std::make_shared<Recorder>();
        settings->connectEvents(recorder);
    }
    // Loads `text` into a freshly loaded (missing, so created) file.
    void load(const std::string& text) {
        ASSERT_TRUE(settings->loadSettings(path("s.xml")));
        ASSERT_TRUE(settings->loadXML(text));
    }
    std::vector<Event>& events() { return recorder->events; }

    std::shared_ptr<brisel::ISettings> settings;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(Facade, EveryOperationBeforeLoadSettingsReports91) {
    const std::string d = "Object variable not set";
    EXPECT_TRUE(settings->getSetting("Port").isEmpty());
    EXPECT_EQ(settings->getXML(), "");
    settings->saveSettings(path("never.xml"));
    EXPECT_FALSE(settings->loadXML("<R></R>"));
    settings->saveSetting("a", "1");
    settings->deleteSetting("a");
    settings->deleteSection();
    settings->saveSettingArray("A", TextArray{0, {"x"}});
    EXPECT_TRUE(settings->getSettingArray("A", Variant(TextArray{0, {"d"}})).items.empty());
    EXPECT_TRUE(settings->listSections(true).items.empty());
    EXPECT_EQ(events(), (std::vector<Event>{{91, d, "getSetting"},
                                            {91, d, "getXML"},
                                            {91, d, "saveSettings"},
                                            {91, d, "loadXML"},
                                            {91, d, "saveSetting"},
                                            {91, d, "deleteSetting"},
                                            {91, d, "deleteSection"},
                                            {91, d, "saveSettingArray"},
                                            {91, d, "getSettingArray"},
                                            {91, d, "ListSections"}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "never.xml"));
}

TEST_F(Facade, ReadingFromAMissingFileCreatesFileAndSection) {
    ASSERT_TRUE(settings->loadSettings(path("s.xml")));
    EXPECT_EQ(platform::readFile(path("s.xml")), "<Root>\r\n</Root>");
    Variant port = settings->getSetting("Port", 80);
    EXPECT_EQ(port, Variant("80"));
    EXPECT_EQ(settings->getSetting("Host"), Variant(""));
    EXPECT_EQ(settings->getXML(), lines({"<Root>", "\t<Common>", "\t</Common>", "</Root>"}));
    EXPECT_TRUE(events().empty());
}

TEST_F(Facade, SaveAndGetBySection) {
    load("<Root></Root>");
    settings->saveSetting("Port", 8080);
    settings->saveSetting("X", "1", "Common");
    settings->saveSetting("X", true, "Other");
    EXPECT_EQ(settings->getSetting("port"), Variant("8080"));
    EXPECT_EQ(settings->getSetting("X", Variant(), "other"), Variant("True"));
    settings->saveSettings(path("s.xml"));
    EXPECT_EQ(platform::readFile(path("s.xml")),
              lines({"<Root>", "\t<Common>", "\t\t<Port>8080</Port>", "\t\t<X>1</X>", "\t</Common>",
                     "\t<Other>", "\t\t<X>True</X>", "\t</Other>", "</Root>"}));
    // A fresh load reads the saved values back.
    auto other = brisel::newSettings();
    ASSERT_TRUE(other->loadSettings(path("s.xml")));
    EXPECT_EQ(other->getSetting("X", "d", "Other"), Variant("True"));
    EXPECT_TRUE(events().empty());
}

TEST_F(Facade, DeletingSettingsAndSections) {
    load("<Root><common><X>1</X><Y>2</Y></common><S><k>1</k></S><Common><Z>3</Z></Common></Root>");
    settings->deleteSetting("x");
    settings->deleteSetting("k", "Nowhere");
    settings->deleteSection("S");
    EXPECT_EQ(brisel_test::visible(settings->getXML()),
              brisel_test::visible(lines({"<Root>", "\t<common>", "\t\t<Y>2</Y>", "\t</common>",
                                          "\t<Common>", "\t\t<Z>3</Z>", "\t</Common>",
                                          "\t<Nowhere>", "\t</Nowhere>", "</Root>"})));
    settings->deleteSection();
    EXPECT_EQ(settings->listSections(true).items,
              (std::vector<std::string>{"", "Common", "Nowhere"}));
}

TEST_F(Facade, ListSectionsLeavesOutCommonUnlessAsked) {
    load(
        "<Root><Common><a>1</a></Common><Sites><a>1</a></Sites><common2><a>1</a></common2>"
        "<x>setting</x><COMMON><a>1</a></COMMON></Root>");
    TextArray without = settings->listSections();
    EXPECT_EQ(without.lower, 0);
    EXPECT_EQ(without.items, (std::vector<std::string>{"", "Sites", "common2"}));
    EXPECT_EQ(settings->listSections(true).items,
              (std::vector<std::string>{"", "Common", "Sites", "common2", "COMMON"}));
}

TEST_F(Facade, SettingArrays) {
    load("<Root></Root>");
    settings->saveSettingArray("Names", TextArray{0, {"a", "b", "c"}});
    EXPECT_EQ(settings->getSettingArray("names"), (TextArray{0, {"a", "b", "c"}}));
    settings->saveSettingArray("Names", TextArray{0, {"z"}});
    EXPECT_EQ(settings->getSettingArray("Names"), (TextArray{0, {"z"}}));
    // Count is the upper bound; stale elements stay in the file.
    EXPECT_EQ(settings->getXML(),
              lines({"<Root>", "\t<Names>", "\t\t<Count>0</Count>", "\t\t<Element_0>z</Element_0>",
                     "\t\t<Element_1>b</Element_1>", "\t\t<Element_2>c</Element_2>", "\t</Names>",
                     "</Root>"}));
    EXPECT_TRUE(events().empty());
}

TEST_F(Facade, SettingArrayReadingEdgeCases) {
    load(
        "<Root><Gaps><Count>2</Count><Element_1>y</Element_1></Gaps>"
        "<NoCount><Element_0>q</Element_0></NoCount><Bad><Count>two</Count></Bad>"
        "<Huge><Count>2147483647</Count></Huge><Wide><Count>2147483648</Count></Wide></Root>");
    EXPECT_EQ(settings->getSettingArray("Gaps"), (TextArray{0, {"", "y", ""}}));
    EXPECT_EQ(settings->getSettingArray("NoCount"), (TextArray{0, {"q"}}));
    EXPECT_EQ(settings->getSettingArray("Missing", Variant(TextArray{1, {"d"}})),
              (TextArray{1, {"d"}}));
    const std::string before = settings->getXML();
    EXPECT_TRUE(settings->getSettingArray("Missing").items.empty());
    EXPECT_TRUE(settings->getSettingArray("Missing", "not an array").items.empty());
    EXPECT_TRUE(settings->getSettingArray("Bad").items.empty());
    // Upper bounds whose element count a 32-bit array cannot hold.
    EXPECT_TRUE(settings->getSettingArray("Huge").items.empty());
    EXPECT_TRUE(settings->getSettingArray("Wide").items.empty());
    EXPECT_EQ(settings->getXML(), before);
    EXPECT_EQ(events(), (std::vector<Event>{{2, "Setting array not found", "getSettingArray"},
                                            {13, "Type mismatch", "getSettingArray"},
                                            {13, "Type mismatch", "getSettingArray"},
                                            {6, "Overflow", "getSettingArray"},
                                            {6, "Overflow", "getSettingArray"}}));
    // After the failure inside "Bad" the cursor is back on the root.
    EXPECT_EQ(settings->getSetting("Count", "none", "Gaps"), Variant("2"));
}

TEST_F(Facade, SettingArrayWithoutIndexZeroFailsAfterCount) {
    load("<Root></Root>");
    settings->saveSettingArray("One", TextArray{1, {"a", "b"}});
    settings->saveSettingArray("None", TextArray{0, {}});
    EXPECT_EQ(events(), (std::vector<Event>{{9, "Subscript out of range", "saveSettingArray"},
                                            {9, "Subscript out of range", "saveSettingArray"}}));
    EXPECT_EQ(settings->getXML(),
              lines({"<Root>", "\t<One>", "\t\t<Count>2</Count>", "\t</One>", "\t<None>",
                     "\t\t<Count>-1</Count>", "\t</None>", "</Root>"}));
    EXPECT_TRUE(settings->getSettingArray("None").items.empty());
}

TEST_F(Facade, FailuresReportTheirOwnErrorAndPutTheCursorBack) {
    load("<Root></Root>");
    settings->saveSetting("a", Variant::null(), "S");
    EXPECT_TRUE(settings->getSetting("a", Variant::null(), "T").isEmpty());
    settings->saveSettings(path("missing/s.xml"));
    EXPECT_EQ(events(), (std::vector<Event>{
                            {94, "Invalid use of Null", "saveSetting"},
                            {94, "Invalid use of Null", "getSetting"},
                            {76, "Path not found: " + path("missing/s.xml"), "saveSettings"}}));
    // The failed saveSetting had entered S; the next operation starts from the root.
    settings->saveSetting("b", "1");
    EXPECT_EQ(settings->getXML(), lines({"<Root>", "\t<S>", "\t</S>", "\t<Common>", "\t\t<b>1</b>",
                                         "\t</Common>", "</Root>"}));
    // A text that fails to parse: false, and the tree holds what was completed.
    EXPECT_FALSE(settings->loadXML("<R><a>1</a><b>2</c></R>"));
    EXPECT_EQ(settings->getSetting("a", "none", ""), Variant("none"));
    EXPECT_EQ(settings->getXML(), lines({"<R>", "\t<a>1</a>", "\t<>", "\t</>", "</R>"}));
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(Facade, HandlerExceptionsAreSwallowedAndSinksDisconnect) {
    struct Throwing : brisel::ISettingsEvents {
        void Error(int16_t, const std::string&, const std::string&) override {
            throw std::runtime_error("handler failed");
        }
    };
    int throwing = settings->connectEvents(std::make_shared<Throwing>());
    EXPECT_TRUE(settings->getSetting("a").isEmpty());
    EXPECT_EQ(events().size(), 1u);
    settings->disconnectEvents(throwing);
    settings->disconnectEvents(1);  // the recorder
    EXPECT_EQ(settings->getXML(), "");
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Facade, AHandlerCallingBackStartsFromTheRoot) {
    // The handler stores a value in Common from inside the event of a failure met
    // inside section S.
    struct CallingBack : brisel::ISettingsEvents {
        void Error(int16_t, const std::string&, const std::string&) override {
            if (auto s = settings.lock()) {
                s->saveSetting("seen", "1");
            }
        }
        std::weak_ptr<brisel::ISettings> settings;
    };
    auto handler = std::make_shared<CallingBack>();
    handler->settings = settings;
    settings->connectEvents(handler);
    load("<Root></Root>");
    settings->saveSetting("a", Variant::null(), "S");
    EXPECT_EQ(settings->getXML(), lines({"<Root>", "\t<S>", "\t</S>", "\t<Common>",
                                         "\t\t<seen>1</seen>", "\t</Common>", "</Root>"}));
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Facade, ANullSinkIsRefused) {
    EXPECT_EQ(brisel_test::errorOf([&] { settings->connectEvents(nullptr); }), 5);
    // The next failure reaches the sinks that were connected, and nothing else.
    EXPECT_TRUE(settings->getSetting("a").isEmpty());
    EXPECT_EQ(events().size(), 1u);
}

TEST(FacadeIdentity, AnswersItsInterfaceAndIsRegistered) {
    auto settings = brisel::newSettings();
    EXPECT_EQ(settings->queryInterface(brisel::IID_cSettings), settings);
    EXPECT_EQ(settings->queryInterface(brisel::IID_cSettingsEvents), nullptr);
    EXPECT_EQ(settings->queryInterface(brisel::IID_cNodeReader), nullptr);
    EXPECT_NE(platform::Registry::instance().createAs<brisel::ISettings>(
                  brisel::CLSID_cSettings.text(), brisel::IID_cSettings),
              nullptr);
}

}  // namespace
