// NewReq: the site's root answered with freshly generated pages, the icon and the top-level
// names from the library folder, the settings file refused, hits counted per folder.

#include <QLineEdit>

#include "platform/text.h"
#include "tovrek_fixture.h"

namespace {

using tovrek_test::TovrekTest;

constexpr const char* kMapped = "/srv/mapped/by/host";

class Requests : public TovrekTest {
  protected:
    // Tovrek serves the site Files (position 1).
    void load(const std::vector<tovrek_test::Section>& folders, int count) {
        std::vector<tovrek_test::Section> sections{
            {"Common", {{"VFCount", std::to_string(count)}, {"SiteNo", "1"}, {"Pass", "x"}}}};
        sections.insert(sections.end(), folders.begin(), folders.end());
        writeSettings(sections);
        plugin = create();
        host->calls.clear();
    }

    struct Outcome {
        std::string ActualPath;
        int32_t Status = 0;
    };
    Outcome request(const std::string& resource, const std::string& site = "Files") {
        zalvo::Request r;
        r.Resource = resource;
        r.Source = "192.0.2.9";
        r.siteName = site;
        r.ActualPath = kMapped;
        r.passTo(*plugin);
        EXPECT_EQ(r.Resource, resource) << "the resource is never changed";
        EXPECT_EQ(r.ReqType, 0);
        EXPECT_TRUE(r.tByte.empty());
        return {r.ActualPath, r.Status};
    }

    std::vector<std::string> hits() {
        std::vector<std::string> counts;
        for (const auto& row : rows()) {
            counts.push_back(row[2]);
        }
        return counts;
    }

    std::shared_ptr<zalvo::IZalvo> plugin;
};

tovrek_test::Section folder(int n, const std::string& name, const std::string& formatted,
                            const std::string& hits = "0") {
    return {
        "VF" + std::to_string(n),
        {{"Hits", hits}, {"Name", name}, {"Path", "/home/me/" + name}, {"Formatted", formatted}}};
}

TEST_F(Requests, EachResourceIsAnsweredFromTheRightPlace) {
    load({folder(1, "Docs", "Docs"), folder(2, "Music", "Music")}, 2);
    const std::string lib = copy().folder();
    struct Case {
        const char* resource;
        std::string actualPath;
        int32_t status;
        std::vector<std::string> hits;  // after the request
    };
    const Case cases[] = {
        {"\\", lib + "/", 0, {"0", "0"}},
        {"\\$tovrek_folder$", lib + "/folder.gif", 0, {"0", "0"}},
        {"\\$TOVREK_Folder$", lib + "/folder.gif", 0, {"0", "0"}},
        {"\\Welcome.htm", lib + "/Welcome.htm", 0, {"0", "0"}},
        {"\\index.htm", lib + "/index.htm", 0, {"0", "0"}},
        // A folder's name without its "\" is a top-level name too, and counts for it.
        {"\\Docs", lib + "/Docs", 0, {"1", "0"}},
        {"\\Docs\\", kMapped, 0, {"2", "0"}},
        {"\\docs\\Letters\\a.txt", kMapped, 0, {"3", "0"}},
        {"\\Music\\b.ogg", kMapped, 0, {"3", "1"}},
        {"\\Other\\c.txt", kMapped, 0, {"3", "1"}},
        // The settings file holds the login: not found, in any case.
        {"\\Tovrek.xml", kMapped, 2, {"3", "1"}},
        {"\\TOVREK.XML", kMapped, 2, {"3", "1"}},
        {"\\Tovrek.xml\\", kMapped, 0, {"3", "1"}},
    };
    for (const auto& c : cases) {
        Outcome got = request(c.resource);
        EXPECT_EQ(got.ActualPath, c.actualPath) << c.resource;
        EXPECT_EQ(got.Status, c.status) << c.resource;
        EXPECT_EQ(hits(), c.hits) << c.resource;
    }
    // Only the root logs, once.
    ASSERT_EQ(host->log.size(), 1U);
    EXPECT_EQ(host->log[0],
              (zalvo::testing::LogLine{"192.0.2.9 accessed Tovrek for Files", false}));
    EXPECT_EQ(rows()[0][3], "2024-05-06 07:08:09");
    EXPECT_EQ(rows()[1][3], "2024-05-06 07:08:09");
}

TEST_F(Requests, OtherSitesRequestsAreLeftAlone) {
    load({folder(1, "All", "")}, 1);  // an empty formatted name matches every request
    for (const char* site : {"Main", "Elsewhere", ""}) {
        for (const char* resource : {"\\", "\\Top.htm", "\\Tovrek.xml", "\\All\\x"}) {
            Outcome got = request(resource, site);
            EXPECT_EQ(got.ActualPath, kMapped) << site << resource;
            EXPECT_EQ(got.Status, 0) << site << resource;
        }
    }
    EXPECT_EQ(hits(), std::vector<std::string>{"0"});
    EXPECT_TRUE(host->calls.empty());
    // The served site's name in another case is the same site.
    EXPECT_EQ(request("\\Top.htm", "FILES").ActualPath, copy().folder() + "/Top.htm");
}

TEST_F(Requests, TheFirstFolderWhoseFormattedNameOccursCountsTheHit) {
    struct Case {
        const char* name;
        std::vector<tovrek_test::Section> folders;
        const char* resource;
        std::vector<std::string> hits;
    };
    const Case cases[] = {
        {"empty name matches the root",
         {folder(1, "A", "Alpha"), folder(2, "B", "")},
         "\\",
         {"0", "1"}},
        {"a prefix earlier in the table wins",
         {folder(1, "Doc", "Doc"), folder(2, "Documents", "Documents")},
         "\\Documents\\x.txt",
         {"1", "0"}},
        {"anywhere in the resource, ignoring case",
         {folder(1, "Docs", "Docs"), folder(2, "Pics", "PICS")},
         "\\Docs\\holiday pics\\1.jpg",
         {"1", "0"}},
        {"the formatted name, not the friendly one",
         {folder(1, "My Docs", "My%20Docs"), folder(2, "x", "zzz")},
         "\\My Docs\\a",
         {"0", "0"}},
    };
    for (const auto& c : cases) {
        load(c.folders, 2);
        request(c.resource);
        EXPECT_EQ(hits(), c.hits) << c.name;
    }
}

TEST_F(Requests, AnErrorIsLoggedAndTheRequestLeftAsItStood) {
    // An empty resource has no last character to drop.
    load({folder(1, "All", "")}, 1);
    EXPECT_EQ(request("").ActualPath, kMapped);
    EXPECT_EQ(hits(), std::vector<std::string>{"0"});

    // A count at its limit overflows on the next hit; the count stays and the loop stops.
    load({folder(1, "Docs", "Docs", "2147483647"), folder(2, "All", "")}, 2);
    EXPECT_EQ(request("\\Docs").ActualPath, copy().folder() + "/Docs");
    EXPECT_EQ(hits(), (std::vector<std::string>{"2147483647", "0"}));
    plugin->ShutDown();
    EXPECT_EQ(savedText("Hits", "VF1"), "2147483647");

    // A missing template: no pages, no access line, no hit.
    load({folder(1, "All", "")}, 1);
    std::filesystem::rename(file("Template_Top.htm"), file("Template_Top.keep"));
    Outcome got = request("\\");
    std::filesystem::rename(file("Template_Top.keep"), file("Template_Top.htm"));
    EXPECT_EQ(got.ActualPath, kMapped);
    EXPECT_EQ(hits(), std::vector<std::string>{"0"});
    EXPECT_FALSE(platform::fileExists(file("Top.htm")));

    ASSERT_EQ(host->log.size(), 3U);
    EXPECT_EQ(host->log[0], (zalvo::testing::LogLine{
                                "Error 5: Invalid procedure call or argument [Tovrek]", true}));
    EXPECT_EQ(host->log[1], (zalvo::testing::LogLine{"Error 6: Overflow [Tovrek]", true}));
    EXPECT_EQ(host->log[2].text.rfind("Error 53: File not found", 0), 0U) << host->log[2].text;
    EXPECT_TRUE(host->log[2].isError);
}

TEST_F(Requests, TheRootWritesBothPagesFromTheirTemplates) {
    load({folder(1, "Docs", "Docs"), folder(2, "My \"Music\" #1?", "x"),
          folder(3, "100% Pics", "y")},
         3);
    control<QLineEdit>("txtCompName").setText("Tom & <PC>");
    request("\\");

    const std::string top = platform::readFile(file("Template_Top.htm"));
    ASSERT_NE(top.find("$CompName$"), std::string::npos);
    EXPECT_EQ(platform::readFile(file("Top.htm")),
              platform::replaceAll(top, "$CompName$", "Tom &amp; &lt;PC&gt;"));

    const std::string welcome = platform::readFile(file("Template_Welcome.htm"));
    ASSERT_NE(welcome.find("$Folders$"), std::string::npos);
    const std::string img = "<img src=\"$tovrek_folder$\" width=\"16\" height=\"16\"> ";
    EXPECT_EQ(
        platform::readFile(file("Welcome.htm")),
        platform::replaceAll(
            welcome, "$Folders$",
            img + "<a href=\"Docs/\">Docs</a><br>\r\n" + img +
                "<a href=\"My%20%22Music%22%20%231%3F/\">My &quot;Music&quot; #1?</a><br>\r\n" +
                img + "<a href=\"100%25%20Pics/\">100% Pics</a><br>\r\n"));

    // Generated anew on every request for the root.
    control<QLineEdit>("txtCompName").setText("Den");
    request("\\");
    EXPECT_EQ(platform::readFile(file("Top.htm")), platform::replaceAll(top, "$CompName$", "Den"));
}

}  // namespace
