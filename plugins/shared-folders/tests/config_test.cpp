// Construction, GoOnline, GoOffline and ShutDown: Tovrek.xml loaded into the folder table and
// the window, the site's root protected and the folders mapped, everything saved back.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "password.h"
#include "platform/registry.h"
#include "platform/testing.h"
#include "tovrek_fixture.h"

namespace {

using platform::Variant;
using tovrek_test::Rows;
using tovrek_test::TovrekTest;

using Config = TovrekTest;

TEST_F(Config, WithoutAFileTheDefaultsLoadAndTheDefaultPasswordIsSavedHashed) {
    auto plugin = create();
    EXPECT_TRUE(platform::fileExists(file("Tovrek.xml"))) << "created empty on load";
    EXPECT_EQ(host->operations(), std::vector<std::string>{"GetSiteList"});
    EXPECT_EQ(sites(), (std::vector<std::string>{"Main", "Files"}));
    EXPECT_EQ(control<QComboBox>("cboSites").currentIndex(), 0);
    EXPECT_EQ(text("txtCompName"), "My Computer");
    EXPECT_EQ(text("txtUser"), "User");
    EXPECT_EQ(text("txtPass"), "") << "the password set is never shown";
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(window().isVisible());

    // The empty table still protects the root, and the built-in password is pointed out.
    plugin->GoOnline();
    ASSERT_EQ(host->operations(),
              (std::vector<std::string>{"GetSiteList", "ProtectPath", "LogEvent"}));
    const auto& protect = host->calls[1].arguments;
    EXPECT_EQ(protect[0], Variant(1));
    EXPECT_EQ(protect[1], Variant("\\"));
    EXPECT_EQ(protect[2], Variant("User"));
    const std::string hash = protect[3].toText();
    EXPECT_TRUE(tovrek::isPasswordHash(hash)) << hash;
    EXPECT_TRUE(tovrek::passwordMatches("tamberil", hash));
    ASSERT_EQ(host->log.size(), 1U);
    EXPECT_TRUE(host->log[0].isError);
    EXPECT_EQ(host->log[0].text,
              "Site \"Main\" is protected with the default password: choose another one in "
              "Tovrek's options [Tovrek]");

    plugin->ShutDown();
    const std::string written = platform::readFile(file("Tovrek.xml"));
    EXPECT_EQ(written.find("tamberil"), std::string::npos) << written;
    EXPECT_EQ(savedText("Pass"), hash) << "the hash passed to the host is the one kept";
    EXPECT_EQ(savedText("VFCount"), "0");
    EXPECT_EQ(savedText("CompName"), "My Computer");
    EXPECT_EQ(savedText("SiteNo"), "0");
    EXPECT_EQ(savedText("User"), "User");
}

TEST_F(Config, TheServicesObjectMadeByClassIdentifierServesFromLoadingOn) {
    // Two services objects: one under the ProgID alone, one under the class identifier alone.
    auto& registry = platform::Registry::instance();
    zalvo::testing::removeTestHost();
    auto byProgId = std::make_shared<zalvo::testing::TestHost>();
    registry.registerClass(zalvo::kServicesProgId, "", [byProgId] { return byProgId; });
    registry.registerClass("", zalvo::CLSID_cZalvoPlugin.text(), [this] { return host; });

    auto plugin = create();
    plugin->GoOnline();
    plugin->GoOffline();
    EXPECT_TRUE(byProgId->calls.empty());
    EXPECT_EQ(host->operations(), (std::vector<std::string>{"GetSiteList", "ProtectPath",
                                                            "LogEvent", "UnprotectPath"}));
}

TEST_F(Config, TheSavedSitePositionChoosesTheSiteWhereTheListHasIt) {
    struct Case {
        std::vector<std::string> sites;
        const char* siteNo;
        int selected;  // in cboSites; -1 for none
        int site;      // as passed to the host
    };
    const Case cases[] = {
        {{"Main", "Files"}, "1", 1, 2},  {{"Main", "Files"}, "2", 0, 1},  // beyond the list
        {{"Main", "Files"}, "-1", 0, 1},  // saved while no site was listed
        {{"Main"}, "0", 0, 1},           {{}, "0", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("SiteNo ") + c.siteNo + ", sites " +
                     std::to_string(c.sites.size()));
        host->calls.clear();
        host->siteList.items = {""};
        host->siteList.items.insert(host->siteList.items.end(), c.sites.begin(), c.sites.end());
        writeSettings({{"Common", {{"SiteNo", c.siteNo}, {"Pass", "x"}}}});
        auto plugin = create();
        EXPECT_EQ(sites(), c.sites);
        EXPECT_EQ(control<QComboBox>("cboSites").currentIndex(), c.selected);
        plugin->GoOnline();
        plugin->GoOffline();
        ASSERT_EQ(host->operations(),
                  (std::vector<std::string>{"GetSiteList", "ProtectPath", "UnprotectPath"}));
        EXPECT_EQ(host->calls[1].arguments[0], Variant(c.site));
        EXPECT_EQ(host->calls[2].arguments[0], Variant(c.site));
        plugin->ShutDown();
        EXPECT_EQ(savedText("SiteNo"), std::to_string(c.selected));
    }
}

TEST_F(Config, FoldersAreMappedAfterTheRootIsProtectedAndUnmappedAfterItIsReleased) {
    writeSettings({
        {"Common",
         {{"VFCount", "2"},
          {"CompName", "Den"},
          {"SiteNo", "1"},
          {"Pass", "s3cret"},
          {"User", "me"}}},
        {"VF1",
         {{"Hits", "3"},
          {"Name", "Docs"},
          {"Path", "/home/me/Documents"},
          {"LastHit", "2024-05-01 10:00:00"},
          {"Formatted", "Docs"}}},
        {"VF2", {{"Name", "Music"}, {"Path", "/home/me/Music"}, {"Formatted", "Music"}}},
        {"VF3", {{"Name", "Old"}, {"Path", "/home/me/Old"}}},  // left from a longer table
    });
    auto plugin = create();
    EXPECT_EQ(rows(), (Rows{{"/home/me/Documents", "Docs", "3", "2024-05-01 10:00:00"},
                            {"/home/me/Music", "Music", "0", "Never"}}));
    EXPECT_EQ(text("txtCompName"), "Den");
    EXPECT_EQ(text("txtUser"), "me");

    plugin->GoOnline();
    plugin->GoOffline();
    ASSERT_EQ(host->operations(),
              (std::vector<std::string>{"GetSiteList", "ProtectPath", "AddVirtualFolder",
                                        "AddVirtualFolder", "UnprotectPath", "RemoveVirtualFolder",
                                        "RemoveVirtualFolder"}));
    EXPECT_TRUE(host->log.empty()) << "no warning for a password of one's own";
    const auto& c = host->calls;
    EXPECT_EQ(c[1].arguments[2], Variant("me"));
    EXPECT_TRUE(tovrek::passwordMatches("s3cret", c[1].arguments[3].toText()));
    EXPECT_EQ(c[2].arguments, (std::vector<Variant>{2, "Docs", "/home/me/Documents"}));
    EXPECT_EQ(c[3].arguments, (std::vector<Variant>{2, "Music", "/home/me/Music"}));
    EXPECT_EQ(c[4].arguments, (std::vector<Variant>{2, "\\"}));
    EXPECT_EQ(c[5].arguments, (std::vector<Variant>{2, "Docs"}));
    EXPECT_EQ(c[6].arguments, (std::vector<Variant>{2, "Music"}));

    plugin->ShutDown();
    const std::string written = platform::readFile(file("Tovrek.xml"));
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
    auto s = saved();
    EXPECT_EQ(s->getSetting("VFCount").toText(), "2");
    EXPECT_EQ(s->getSetting("Hits", Variant::missing(), "VF1").toText(), "3");
    EXPECT_EQ(s->getSetting("LastHit", Variant::missing(), "VF2").toText(), "Never");
    EXPECT_EQ(s->getSetting("Name", Variant::missing(), "VF3").toText(), "Old")
        << "a section beyond the count stays in the file";
    EXPECT_EQ(s->getSetting("CompName").toText(), "Den");
    const std::string hash = s->getSetting("Pass").toText();
    EXPECT_TRUE(tovrek::passwordMatches("s3cret", hash));

    // Loaded again, the hash passes through as it is.
    host->calls.clear();
    plugin = create();
    plugin->GoOnline();
    EXPECT_EQ(callsOf("ProtectPath").at(0).arguments[3], Variant(hash));
    plugin->ShutDown();
    EXPECT_EQ(savedText("Pass"), hash);
}

TEST_F(Config, EachPluginObjectKeepsItsOwnConfiguration) {
    const auto folders = [](int count) {
        std::vector<tovrek_test::Section> sections{
            {"Common", {{"VFCount", std::to_string(count)}, {"Pass", "x"}}}};
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            sections.push_back({"VF" + n, {{"Name", "F" + n}, {"Path", "/p/" + n}}});
        }
        return sections;
    };
    writeSettings(folders(1));
    auto first = create();
    writeSettings(folders(2));
    auto second = create();
    host->calls.clear();
    first->GoOnline();
    EXPECT_EQ(callsOf("AddVirtualFolder").size(), 1U) << "the first object's table is its own";
    host->calls.clear();
    second->GoOnline();
    EXPECT_EQ(callsOf("AddVirtualFolder").size(), 2U);
    first->ShutDown();
    EXPECT_EQ(savedText("VFCount"), "1");
}

// A Unix socket where Tovrek.xml belongs: a file that is there and cannot be read, for any
// user (root reads files whatever their permission bits).
void makeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    ::close(fd);
}

TEST_F(Config, AFileThatCannotBeLoadedFailsConstructionAndStaysAsItWas) {
    struct Case {
        const char* name;
        std::vector<tovrek_test::Section> sections;
        int32_t error;
    };
    const Case cases[] = {
        {"VFCount not a number", {{"Common", {{"VFCount", "two"}}}}, 13},
        {"VFCount beyond 16 bits", {{"Common", {{"VFCount", "40000"}}}}, 6},
        {"VFCount negative", {{"Common", {{"VFCount", "-1"}}}}, 9},
        {"Hits not a number", {{"Common", {{"VFCount", "1"}}}, {"VF1", {{"Hits", "many"}}}}, 13},
        {"SiteNo not a number", {{"Common", {{"SiteNo", "first"}}}}, 13},
    };
    for (const auto& c : cases) {
        writeSettings(c.sections);
        const std::string before = platform::readFile(file("Tovrek.xml"));
        EXPECT_EQ(platform::testing::errorOf([&] { create(); }), c.error) << c.name;
        EXPECT_EQ(platform::readFile(file("Tovrek.xml")), before) << c.name;
    }

    std::filesystem::remove(file("Tovrek.xml"));
    makeSocket(file("Tovrek.xml"));
    EXPECT_EQ(platform::testing::errorOf([&] { create(); }), 75);
    struct stat st {};
    ASSERT_EQ(::stat(file("Tovrek.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "left as it was";
    std::filesystem::remove(file("Tovrek.xml"));
}

TEST_F(Config, AShutDownThatCannotWriteTheFileFails) {
    auto plugin = create();
    // A folder where the file's temporary copy would go makes the write fail for any user.
    std::filesystem::remove(file("Tovrek.xml"));
    std::filesystem::create_directory(file("Tovrek.xml"));
    EXPECT_NE(platform::testing::errorOf([&] { plugin->ShutDown(); }), 0);
    EXPECT_TRUE(std::filesystem::is_directory(file("Tovrek.xml")));
    std::filesystem::remove(file("Tovrek.xml"));
}

}  // namespace
