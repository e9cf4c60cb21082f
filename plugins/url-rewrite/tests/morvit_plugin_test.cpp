// Morvit as the host sees it: a scratch copy of Morvit.so loaded through its entry point,
// objects created by the ProgID it registers, calls through IZalvo, and Morvit.xml in the
// copy's own folder. The whole test program shares that one copy (a second copy would
// replace the first one's registration), and each test writes the settings file it needs
// before creating the object, which loads the table afresh.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/request.h"
#include "host/testing/plugin_test.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

using zalvo::testing::LogLine;

const char* const kSettingsFile = "Morvit.xml";

// A settings file in the form the settings library writes: the values as given (already
// encoded), CR LF line ends, TAB indentation.
std::string morvitXml(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "<Morvit>";
    for (const auto& [from, to] : entries) {
        text += "\r\n\t<Entry>\r\n\t\t<From>" + from + "</From>\r\n\t\t<To>" + to +
                "</To>\r\n\t</Entry>";
    }
    return text + "\r\n</Morvit>";
}

class MorvitPlugin : public zalvo::testing::PluginTest<"Morvit"> {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        std::filesystem::remove_all(settingsPath());
    }

    std::string settingsPath() const { return file(kSettingsFile); }
    void writeSettings(const std::string& bytes) const {
        platform::writeFileAtomic(settingsPath(), bytes);
    }
    std::string readSettings() const { return platform::readFile(settingsPath()); }

    // A request whose other fields hold values that Morvit must leave alone.
    static zalvo::Request request(std::string resource, std::string actualPath) {
        zalvo::Request r;
        r.Resource = std::move(resource);
        r.ActualPath = std::move(actualPath);
        r.Source = "192.0.2.7";
        r.siteName = "Main";
        r.ReqType = 7;
        r.tByte = zalvo::testing::bytesOf("body");
        r.Status = 9;
        return r;
    }

    static void expectOtherFieldsUntouched(const zalvo::Request& r) {
        EXPECT_EQ(r.Source, "192.0.2.7");
        EXPECT_EQ(r.siteName, "Main");
        EXPECT_EQ(r.ReqType, 7);
        EXPECT_EQ(r.tByte, zalvo::testing::bytesOf("body"));
        EXPECT_EQ(r.Status, 9);
    }
};

TEST_F(MorvitPlugin, LoadsThroughItsEntryPointAsTheServerDoes) {
    EXPECT_EQ(copy().progId(), "Morvit.cCallBack");
    EXPECT_TRUE(platform::Registry::instance().isRegistered("morvit.ccallback"));
    writeSettings(morvitXml({{"\\a", "\\b.htm"}}));

    std::shared_ptr<platform::Object> object =
        platform::Registry::instance().create("Morvit.cCallBack");
    auto plugin = platform::queryAs<zalvo::IZalvo>(object, zalvo::IID_IZalvo);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(object->queryInterface(zalvo::IID_cZalvoPlugin), nullptr);

    plugin->GoOnline();
    auto r = request("\\a", "/srv/site/a");
    r.passTo(*plugin);
    EXPECT_EQ(r.Resource, "\\b.htm");
    EXPECT_EQ(r.ActualPath, "/srv/site/b.htm");
    std::string id = "1", header = "X: y";
    bool complete = true;
    zalvo::Bytes data = zalvo::testing::bytesOf("piece");
    plugin->requestReply(id, complete, data, header);
    plugin->GoOffline();
    // Only the rewrite reached the host; the other operations do nothing.
    EXPECT_EQ(host->operations(), std::vector<std::string>{"LogEvent"});
}

TEST_F(MorvitPlugin, RewritesAtTheFirstWholeMatchIgnoringCase) {
    writeSettings(morvitXml({{"\\index.htm", "\\home.htm"},
                             {"\\a", "\\b.htm"},
                             {"\\dup", "\\first"},
                             {"\\DUP", "\\second"},
                             {"\\r1", "\\r2"},
                             {"\\r2", "\\r3"},
                             {"\\old\\page.htm", "\\new\\dir\\page.htm"},
                             {"\\\xC3\xA4rger", "\\ok.htm"},  // \ärger
                             {"\\s", "\\t.htm"}}));
    auto plugin = copy().create();
    ASSERT_TRUE(host->log.empty());

    auto modified = [](const std::string& from, const std::string& to) {
        return LogLine{"Modified URL from \"" + from + "\" to \"" + to + "\"", false};
    };
    struct Case {
        std::string resource, actualPath;
        std::string wantResource, wantPath;
        std::optional<LogLine> line;
    };
    const std::vector<Case> cases = {
        {"\\Index.HTM", "/srv/site/Index.HTM", "\\home.htm", "/srv/site/home.htm",
         modified("\\index.htm", "\\home.htm")},
        // Whole strings only: no prefix, suffix or query-string handling.
        {"\\index.htm?x=1", "/srv/site/index.htm", "\\index.htm?x=1", "/srv/site/index.htm", {}},
        {"\\index.htm\\more",
         "/srv/site/index.htm/more",
         "\\index.htm\\more",
         "/srv/site/index.htm/more",
         {}},
        {"\\index", "/srv/site/index", "\\index", "/srv/site/index", {}},
        {"", "/srv/site", "", "/srv/site", {}},
        // The lower entry number wins; the later one never applies.
        {"\\Dup", "/srv/site/Dup", "\\first", "/srv/site/first", modified("\\dup", "\\first")},
        // The rewritten resource is not scanned again.
        {"\\r1", "/srv/site/r1", "\\r2", "/srv/site/r2", modified("\\r1", "\\r2")},
        // As many characters are cut as the From text has, whatever they are.
        {"\\a", "/srv/site/a", "\\b.htm", "/srv/site/b.htm", modified("\\a", "\\b.htm")},
        {"\\A", "/srv/site/xyz", "\\b.htm", "/srv/site/x/b.htm", modified("\\a", "\\b.htm")},
        {"\\a", "/a", "\\b.htm", "/b.htm", modified("\\a", "\\b.htm")},
        // The path takes the To text with "/"; Resource keeps it as stored.
        {"\\OLD\\Page.htm", "/srv/site/OLD/Page.htm", "\\new\\dir\\page.htm",
         "/srv/site/new/dir/page.htm", modified("\\old\\page.htm", "\\new\\dir\\page.htm")},
        // Case folding beyond ASCII; lengths count characters, not bytes.
        {"\\\xC3\x84RGER", "/srv/\xC3\x84RGER", "\\ok.htm", "/srv/ok.htm",
         modified("\\\xC3\xA4rger", "\\ok.htm")},
        {"\\\xC5\xBF", "/srv/\xC5\xBF", "\\t.htm", "/srv/t.htm", modified("\\s", "\\t.htm")},
        // A path shorter than the From text: Resource is rewritten, the path is kept.
        {"\\a", "a", "\\b.htm", "a",
         LogLine{"Error 5: Invalid procedure call or argument [Morvit]", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource + " at " + c.actualPath);
        host->log.clear();
        auto r = request(c.resource, c.actualPath);
        r.passTo(*plugin);
        EXPECT_EQ(r.Resource, c.wantResource);
        EXPECT_EQ(r.ActualPath, c.wantPath);
        expectOtherFieldsUntouched(r);
        EXPECT_EQ(host->log, c.line ? std::vector<LogLine>{*c.line} : std::vector<LogLine>{});
    }
}

TEST_F(MorvitPlugin, EmptyTablePassesRequestsAndSavesTheDefaultFile) {
    const std::string shipped =
        platform::readFile(std::string(ZALVO_SOURCE_DIR) + "/plugins/url-rewrite/Morvit.xml");
    EXPECT_EQ(shipped, "<Morvit>\r\n</Morvit>");
    for (std::optional<std::string> start :
         {std::optional<std::string>{}, std::optional(shipped)}) {
        SCOPED_TRACE(start ? "shipped file" : "no file");
        host = zalvo::testing::installTestHost();
        std::filesystem::remove(settingsPath());
        if (start) {
            writeSettings(*start);
        }
        auto plugin = copy().create();
        auto r = request("\\index.htm", "/srv/site/index.htm");
        r.passTo(*plugin);
        EXPECT_EQ(r.Resource, "\\index.htm");
        EXPECT_EQ(r.ActualPath, "/srv/site/index.htm");
        expectOtherFieldsUntouched(r);
        plugin->ShutDown();
        EXPECT_EQ(readSettings(), shipped);
        EXPECT_TRUE(host->calls.empty());
    }
}

TEST_F(MorvitPlugin, WritesTheTableBackByteForByte) {
    // Encoded characters, text beyond ASCII, spaces, an empty To text and repeated From texts.
    const std::string stored = morvitXml({{"\\a&ampb &lt1&gt", "\\x y.htm"},
                                          {"\\caf\xC3\xA9", ""},
                                          {" \\pad ", "\\dir\\t.htm"},
                                          {"\\caf\xC3\xA9", "\\never"}});
    writeSettings(stored);
    auto plugin = copy().create();

    // The table holds the decoded texts.
    auto r = request("\\A&B <1>", "/srv/A&B <1>");
    r.passTo(*plugin);
    EXPECT_EQ(r.Resource, "\\x y.htm");
    EXPECT_EQ(r.ActualPath, "/srv/x y.htm");

    // The file is rewritten from the table at every shut-down, changed or not.
    writeSettings("<Morvit>\r\n</Morvit>");
    plugin->ShutDown();
    EXPECT_EQ(readSettings(), stored);
    EXPECT_EQ(host->operations(), std::vector<std::string>{"LogEvent"});
}

TEST_F(MorvitPlugin, MalformedEntryIsLoggedOnceAndTheRestIsKept) {
    const std::string entry1 =
        "\r\n\t<Entry>\r\n\t\t<From>\\one</From>\r\n\t\t<To>\\1.htm</To>\r\n\t</Entry>";
    const std::string entry3 =
        "\r\n\t<Entry>\r\n\t\t<From>\\three</From>\r\n\t\t<To>\\3.htm</To>\r\n\t</Entry>";
    const std::string kEmptyPair =
        "\r\n\t<Entry>\r\n\t\t<From></From>\r\n\t\t<To></To>\r\n\t</Entry>";
    struct Case {
        std::string name;
        std::string entry2;         // as stored, lacking a key
        std::string entry2Written;  // as the next shut-down writes it
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no To", "\r\n\t<Entry>\r\n\t\t<From>\\two</From>\r\n\t</Entry>",
         "\r\n\t<Entry>\r\n\t\t<From>\\two</From>\r\n\t\t<To></To>\r\n\t</Entry>",
         "Error 3: Setting To not found in current section [Morvit]"},
        {"no From", "\r\n\t<Entry>\r\n\t\t<To>\\2.htm</To>\r\n\t</Entry>",
         "\r\n\t<Entry>\r\n\t\t<From></From>\r\n\t\t<To>\\2.htm</To>\r\n\t</Entry>",
         "Error 3: Setting From not found in current section [Morvit]"},
        // As a hand edit leaves it: the reader holds it as a setting, not a section. It keeps
        // its place as an empty pair, and the entries after it keep theirs.
        {"no members", "\r\n\t<Entry>\r\n\t</Entry>", kEmptyPair,
         "Error 3: Setting From not found in current section [Morvit]"},
        {"text in place of members", "\r\n\t<Entry>junk</Entry>", kEmptyPair,
         "Error 3: Setting From not found in current section [Morvit]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = zalvo::testing::installTestHost();
        writeSettings("<Morvit>" + entry1 + c.entry2 + entry3 + "\r\n</Morvit>");
        auto plugin = copy().create();
        EXPECT_EQ(host->log, (std::vector<LogLine>{{c.line, true}}));

        // The entries on both sides of the malformed one apply.
        for (const auto& [resource, want] : std::vector<std::pair<std::string, std::string>>{
                 {"\\one", "\\1.htm"}, {"\\three", "\\3.htm"}}) {
            auto r = request(resource, "/srv" + resource);
            r.passTo(*plugin);
            EXPECT_EQ(r.Resource, want);
        }
        plugin->ShutDown();
        EXPECT_EQ(readSettings(), "<Morvit>" + entry1 + c.entry2Written + entry3 + "\r\n</Morvit>");
    }
}

TEST_F(MorvitPlugin, EachObjectKeepsATableOfItsOwn) {
    auto rewritten = [this](zalvo::IZalvo& plugin, const std::string& resource) {
        auto r = request(resource, "/srv" + resource);
        r.passTo(plugin);
        return r.Resource;
    };
    writeSettings(morvitXml({{"\\a", "\\1.htm"}, {"\\b", "\\2.htm"}}));
    auto first = copy().create();
    // A second object of the same library loads another file; the first keeps what it read.
    writeSettings(morvitXml({{"\\c", "\\3.htm"}, {"\\A", "\\4.htm"}}));
    auto second = copy().create();
    struct Case {
        const char* resource;
        const char* byFirst;
        const char* bySecond;
    };
    for (auto c : {Case{"\\a", "\\1.htm", "\\4.htm"}, Case{"\\b", "\\2.htm", "\\b"},
                   Case{"\\C", "\\C", "\\3.htm"}}) {
        EXPECT_EQ(rewritten(*first, c.resource), c.byFirst) << c.resource;
        EXPECT_EQ(rewritten(*second, c.resource), c.bySecond) << c.resource;
    }
    // Each writes its own table back.
    first->ShutDown();
    EXPECT_EQ(readSettings(), morvitXml({{"\\a", "\\1.htm"}, {"\\b", "\\2.htm"}}));
    second->ShutDown();
    EXPECT_EQ(readSettings(), morvitXml({{"\\c", "\\3.htm"}, {"\\A", "\\4.htm"}}));
}

TEST_F(MorvitPlugin, ConstructionAndNewReqTrapEveryFailureNotOnlyErrors) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string line;
    };
    const Case cases[] = {
        {"out of memory", std::make_exception_ptr(std::bad_alloc()),
         "Error 7: Out of memory [Morvit]"},
        {"another exception", std::make_exception_ptr(std::runtime_error("no room in the log")),
         "Error 5: no room in the log [Morvit]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = zalvo::testing::installTestHost();
        // The error line of the second entry, which has no "To", is the load's first host
        // call; the failure ends the load after the first entry.
        writeSettings(
            "<Morvit><Entry><From>\\a</From><To>\\b.htm</To></Entry>"
            "<Entry><From>\\x</From></Entry></Morvit>");
        host->failOnce("LogEvent", c.failure);
        std::shared_ptr<zalvo::IZalvo> plugin;
        ASSERT_NO_THROW(plugin = copy().create());
        EXPECT_EQ(host->log, (std::vector<LogLine>{{c.line, true}}));

        // The "Modified URL" line fails after the rewrite was made.
        host->log.clear();
        host->failOnce("LogEvent", c.failure);
        auto r = request("\\a", "/srv/a");
        ASSERT_NO_THROW(r.passTo(*plugin));
        EXPECT_EQ(r.Resource, "\\b.htm");
        EXPECT_EQ(r.ActualPath, "/srv/b.htm");
        EXPECT_EQ(host->log, (std::vector<LogLine>{{c.line, true}}));
    }
}

TEST_F(MorvitPlugin, WithoutServicesObjectTheTableStillLoadsAndApplies) {
    writeSettings(morvitXml({{"\\a", "\\b.htm"}, {"\\short", "\\x"}}));
    zalvo::testing::removeTestHost();
    auto plugin = copy().create();
    auto r = request("\\a", "/srv/a");
    r.passTo(*plugin);
    EXPECT_EQ(r.Resource, "\\b.htm");
    EXPECT_EQ(r.ActualPath, "/srv/b.htm");
    auto failing = request("\\short", "/s");
    failing.passTo(*plugin);  // the error line goes nowhere; the call still succeeds
    EXPECT_EQ(failing.Resource, "\\x");
    EXPECT_EQ(failing.ActualPath, "/s");
    plugin->ShutDown();
    EXPECT_EQ(readSettings(), morvitXml({{"\\a", "\\b.htm"}, {"\\short", "\\x"}}));
    EXPECT_TRUE(host->calls.empty());  // the host installed before was never reached
}

TEST_F(MorvitPlugin, ShutDownPassesAFailedWriteToTheHost) {
    writeSettings(morvitXml({{"\\a", "\\b.htm"}}));
    auto plugin = copy().create();
    // A folder in place of the file: the write cannot succeed.
    std::filesystem::remove(settingsPath());
    std::filesystem::create_directory(settingsPath());
    EXPECT_THROW(plugin->ShutDown(), platform::Error);
    EXPECT_TRUE(host->log.empty());
    std::filesystem::remove(settingsPath());
}

}  // namespace
