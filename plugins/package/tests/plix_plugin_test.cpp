// PLIX as the host sees it: a scratch copy of PLIX.so loaded through its entry point, objects
// created by the ProgID it registers, calls through IZalvo, and Template.htm in the copy's
// own folder. Requests name packages in a scratch site made by each test.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "host/request.h"
#include "host/testing/plugin_test.h"
#include "platform/files.h"
#include "platform/packages/package_writer.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using platform::packages::PackageEntry;
using zalvo::testing::LogLine;

// A recording host that also notes how many arguments each late-bound LogEvent had.
class Host : public zalvo::testing::TestHost {
  public:
    std::vector<size_t> logEventArguments;
    platform::Variant invoke(std::string_view name,
                             std::vector<platform::Variant>& arguments) override {
        if (platform::equalsIgnoreCase(name, "LogEvent")) {
            logEventArguments.push_back(arguments.size());
        }
        return TestHost::invoke(name, arguments);
    }
};

// Registers a new recording host as the services object that plugin objects made from now
// on connect to.
std::shared_ptr<Host> installHost() {
    auto host = std::make_shared<Host>();
    platform::Registry::instance().registerClass(
        zalvo::kServicesProgId, zalvo::CLSID_cZalvoPlugin.text(), [host] { return host; });
    return host;
}

std::string textOf(const zalvo::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The answer's body: what the plugin handed over to be streamed, or else tByte.
std::string bodyOf(const zalvo::Request& r) {
    if (!r.body) {
        return textOf(r.tByte);
    }
    std::string out(r.body->size(), '\0');
    for (size_t got = 0; got < out.size();) {
        got += r.body->readAt(got, reinterpret_cast<uint8_t*>(out.data() + got), out.size() - got);
    }
    return out;
}

class PlixPlugin : public zalvo::testing::PluginTest<"PLIX"> {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        counting = installHost();
        host = counting;
        writeTemplate("[$title1$|$title2$|$data$]");
        package("docs.plix", "Docs",
                {{"a.txt", "", "alpha", false},
                 {"b c.htm", "", "<p>b</p>", true},
                 {"sub/x.txt", "", "x", false}});
        package("empty.plix", "", {});
        package("UP.PLIX", "Up", {{"a.txt", "", "up", false}});
        site.write("folder.plix/f.txt", "in a folder");
        site.write("bad.plix", "not a zip archive");
        site.write("plain.txt", "plain");
    }

    std::string templatePath() const { return file("Template.htm"); }
    void writeTemplate(const std::string& text) const {
        platform::writeFileAtomic(templatePath(), text);
    }
    void package(const std::string& name, const std::string& title,
                 const std::vector<PackageEntry>& entries) const {
        platform::packages::writePackage(local(name), title, entries);
    }
    // The local path of a resource below the site's root.
    std::string local(const std::string& relative) const {
        return (site.path() / relative).string();
    }

    // A request for `relative` below the site's root, with fields PLIX must leave alone
    // unless it answers.
    zalvo::Request request(const std::string& relative) const {
        zalvo::Request r;
        r.Resource = "\\" + platform::replaceAll(relative, "/", "\\");
        r.ActualPath = local(relative);
        r.Source = "192.0.2.7";
        r.siteName = "Main";
        r.ReqType = 7;
        r.tByte = zalvo::testing::bytesOf("before");
        r.Status = 9;
        return r;
    }

    std::shared_ptr<Host> counting;  // the fixture's `host`, counting arguments
    platform::testing::ScratchFolder site{"plix-site"};
};

TEST_F(PlixPlugin, LoadsThroughItsEntryPointAndDoesNothingOutsideRequests) {
    EXPECT_EQ(copy().progId(), "PLIX.cCallback");
    auto object = platform::Registry::instance().create("plix.ccallback");
    auto plugin = platform::queryAs<zalvo::IZalvo>(object, zalvo::IID_IZalvo);
    ASSERT_NE(plugin, nullptr);
    plugin->GoOnline();
    plugin->ShowOptions();
    std::string id = "1", header = "X: y";
    bool complete = true;
    zalvo::Bytes data = zalvo::testing::bytesOf("piece");
    plugin->requestReply(id, complete, data, header);
    plugin->GoOffline();
    plugin->ShutDown();
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(PlixPlugin, AnswersPackagePathsAndLeavesTheRestToTheServer) {
    auto plugin = create();
    const std::string docs = local("docs.plix");
    struct Case {
        std::string path;
        int16_t reqType;
        int32_t status;
        std::optional<std::string> body;  // nullopt: untouched
        std::optional<LogLine> line;
    };
    const std::vector<Case> cases = {
        {"plain.txt", 7, 9, {}, {}},
        {"docs.plix", 7, 9, {}, {}},  // the package itself, served as a file by the server
        {"UP.PLIX/a.txt", 7, 9, {}, {}},
        {"docs.plix/", 5, 1,
         "[Contents of /docs.plix|Docs|\r\n<br><a href=\"a.txt\">a.txt</a>"
         "\r\n<br><a href=\"b%20c.htm\">b c.htm</a>\r\n<br><a "
         "href=\"sub/x.txt\">sub/x.txt</a>]",
         LogLine{"192.0.2.7 requested package listing \\docs.plix\\ from Main", false}},
        {"empty.plix/", 5, 1, "[Contents of /empty.plix|PLIX package listing:|]",
         LogLine{"192.0.2.7 requested package listing \\empty.plix\\ from Main", false}},
        {"docs.plix/a.txt", 3, 1, "alpha",
         LogLine{"192.0.2.7 requested package file \\docs.plix\\a.txt from Main", false}},
        {"docs.plix/b c.htm", 3, 1, "<p>b</p>",
         LogLine{"192.0.2.7 requested package file \\docs.plix\\b c.htm from Main", false}},
        {"docs.plix/A.TXT", 3, 2, {}, {}},
        {"docs.plix/missing.txt", 3, 2, {}, {}},
        // Only names at the top level resolve: docs.plix/sub is no file.
        {"docs.plix/sub/x.txt", 7, 2, {}, {}},
        {"docs.plix/sub/", 7, 2, {}, {}},
        {"folder.plix/f.txt", 7, 2, {}, {}},
        {"folder.plix/", 7, 2, {}, {}},
        {"missing.plix/", 7, 2, {}, {}},
        {"missing.plix/a.txt", 7, 2, {}, {}},
        // An error leaves the record as it stood and is logged.
        {"bad.plix/",
         5,
         9,
         {},
         LogLine{"PLIX Plugin Error 321: Invalid file format: " + local("bad.plix") +
                     ": not a zip archive",
                 true}},
        {"bad.plix/a.txt",
         3,
         9,
         {},
         LogLine{"PLIX Plugin Error 321: Invalid file format: " + local("bad.plix") +
                     ": not a zip archive",
                 true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        host->log.clear();
        auto r = request(c.path);
        r.passTo(*plugin);
        EXPECT_EQ(r.ReqType, c.reqType);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(bodyOf(r), c.body.value_or("before"));
        // A body handed to the host leaves tByte alone.
        EXPECT_EQ(r.body != nullptr, c.body.has_value());
        EXPECT_EQ(textOf(r.tByte), "before");
        EXPECT_EQ(r.Resource, request(c.path).Resource);
        EXPECT_EQ(r.ActualPath, local(c.path));
        if (c.line) {
            EXPECT_EQ(host->log, std::vector<LogLine>{*c.line});
        } else {
            EXPECT_TRUE(host->log.empty());
        }
    }
    // Access lines are written with the text alone, error lines with the flag.
    EXPECT_EQ(counting->logEventArguments, (std::vector<size_t>{1, 1, 1, 1, 2, 2}));
}

TEST_F(PlixPlugin, ListsHostileNamesAsPlainTextWithWorkingLinks) {
    writeTemplate("<h1>$title1$</h1><h2>$title2$</h2>$data$");
    package("hostile.plix", "<script>alert('t')</script>",
            {{"<img src=x onerror=alert(1)>", "", "1", false},
             {"a\"b&c.txt", "", "2", false},
             {"what?#.txt", "", "3", false}});
    site.write("a&b/x.txt", "");
    platform::packages::writePackage(local("a&b/p.plix"), "", {{"x", "", "", false}});
    auto plugin = create();

    auto r = request("hostile.plix/");
    r.passTo(*plugin);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(
        bodyOf(r),
        "<h1>Contents of /hostile.plix</h1><h2>&lt;script&gt;alert(&#39;t&#39;)&lt;/script&gt;</h2>"
        "\r\n<br><a href=\"%3Cimg%20src=x%20onerror=alert(1)%3E\">"
        "&lt;img src=x onerror=alert(1)&gt;</a>"
        "\r\n<br><a href=\"a%22b&amp;c.txt\">a&quot;b&amp;c.txt</a>"
        "\r\n<br><a href=\"what%3F%23.txt\">what?#.txt</a>");
    // Each link, decoded as the server decodes a request, names its file.
    r = request("hostile.plix/what?#.txt");
    r.passTo(*plugin);
    EXPECT_EQ(bodyOf(r), "3");

    r = request("a&b/p.plix/");
    r.passTo(*plugin);
    EXPECT_EQ(bodyOf(r),
              "<h1>Contents of /a&amp;b/p.plix</h1><h2>PLIX package listing:</h2>\r\n<br><a "
              "href=\"x\">x</a>");
}

TEST_F(PlixPlugin, TemplateKeepsWhatFollowsThePlaceholdersItRemoves) {
    writeTemplate("$hline$|$hline|$wmhrstart$$webmaster$$wmhrend$|$HLINE");
    auto plugin = create();
    auto r = request("empty.plix/");
    r.passTo(*plugin);
    EXPECT_EQ(bodyOf(r), "$|||$HLINE");
}

TEST_F(PlixPlugin, MissingTemplateGivesAnEmptyListingAndAnErrorLine) {
    std::filesystem::remove(templatePath());
    auto plugin = create();
    auto r = request("docs.plix/");
    r.passTo(*plugin);
    EXPECT_EQ(r.ReqType, 5);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(bodyOf(r), "");
    EXPECT_EQ(host->log,
              (std::vector<LogLine>{
                  {"PLIX Plugin Error 53: File not found: " + templatePath(), true},
                  {"192.0.2.7 requested package listing \\docs.plix\\ from Main", false}}));
}

TEST_F(PlixPlugin, WithoutAHostObjectLoggingFailsAndTheFailureGoesToTheHost) {
    zalvo::testing::removeTestHost();
    auto plugin = create();
    // Requests that log nothing are answered as ever.
    auto r = request("docs.plix/missing.txt");
    r.passTo(*plugin);
    EXPECT_EQ(r.Status, 2);
    r = request("plain.txt");
    r.passTo(*plugin);
    EXPECT_EQ(r.Status, 9);

    for (const char* path : {"docs.plix/", "docs.plix/a.txt", "bad.plix/"}) {
        SCOPED_TRACE(path);
        r = request(path);
        EXPECT_EQ(platform::testing::errorOf([&] { r.passTo(*plugin); }),
                  platform::err::ObjectNotSet);
    }
    // The answer stood when the access line failed.
    r = request("docs.plix/a.txt");
    EXPECT_THROW(r.passTo(*plugin), platform::Error);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(textOf(r.tByte), "alpha");
}

TEST_F(PlixPlugin, ShutDownReleasesTheHostObject) {
    const long heldByTheTest = host.use_count();  // the fixture and the registered factory
    auto plugin = create();
    EXPECT_EQ(host.use_count(), heldByTheTest + 1);
    auto r = request("docs.plix/a.txt");
    r.passTo(*plugin);
    EXPECT_EQ(host->log.size(), 1u);
    plugin->ShutDown();
    EXPECT_EQ(host.use_count(), heldByTheTest);
    r = request("docs.plix/a.txt");
    EXPECT_EQ(platform::testing::errorOf([&] { r.passTo(*plugin); }), platform::err::ObjectNotSet);
    EXPECT_EQ(host->log.size(), 1u);
}

TEST_F(PlixPlugin, EachObjectHasItsOwnHostObject) {
    auto plugin = create();  // connected to `host`
    auto other = installHost();
    std::shared_ptr<zalvo::IZalvo> second;
    std::thread([&] { second = create(); }).join();  // connected to `other`
    auto r = request("docs.plix/a.txt");
    r.passTo(*second);
    r = request("docs.plix/b c.htm");
    r.passTo(*plugin);
    ASSERT_EQ(other->log.size(), 1u);
    EXPECT_NE(other->log[0].text.find("\\docs.plix\\a.txt"), std::string::npos);
    ASSERT_EQ(host->log.size(), 1u);
    EXPECT_NE(host->log[0].text.find("\\docs.plix\\b c.htm"), std::string::npos);
    // Releasing one object's host leaves the other's alone.
    second->ShutDown();
    r = request("docs.plix/a.txt");
    r.passTo(*plugin);
    EXPECT_EQ(host->log.size(), 2u);
}

// The server runs a request's pass on the connection's thread, not on the one that made the
// plugin: the answer is still streamed through, and logged by, that plugin's host.
TEST_F(PlixPlugin, PassesOnAnyThreadReachTheHostItWasMadeWith) {
    auto plugin = create();
    std::string body;
    std::thread([&] {
        auto r = request("docs.plix/a.txt");
        r.passTo(*plugin);
        body = bodyOf(r);
    }).join();
    EXPECT_EQ(body, "alpha");
    EXPECT_EQ(host->operations(), (std::vector<std::string>{"AnswerWithBody", "LogEvent"}));
    ASSERT_EQ(host->log.size(), 1u);
    EXPECT_NE(host->log[0].text.find("\\docs.plix\\a.txt"), std::string::npos);
}

TEST_F(PlixPlugin, AListingIsBuiltOnceAndAgainWhenThePackageOrTemplateChanges) {
    writeTemplate("<$title1$>$data$");
    auto plugin = create();
    auto listing = [&](const std::string& path, const std::string& resource = "") {
        auto r = request(path);
        if (!resource.empty()) {
            r.Resource = resource;
        }
        r.passTo(*plugin);
        EXPECT_EQ(r.Status, 1);
        return std::make_pair(bodyOf(r), r.body ? r.body->entityTag() : std::string());
    };
    auto first = listing("docs.plix/");
    EXPECT_EQ(first.first.substr(0, 24), "<Contents of /docs.plix>");
    EXPECT_EQ(listing("docs.plix/"), first);

    // A template written anew with the same size and time is taken for the same one: the
    // page comes from memory, as built.
    auto time = std::filesystem::last_write_time(templatePath());
    writeTemplate("[$title1$]$data$");
    std::filesystem::last_write_time(templatePath(), time);
    EXPECT_EQ(listing("docs.plix/"), first);
    // A newer template, a changed package: built again.
    std::filesystem::last_write_time(templatePath(), time + std::chrono::seconds(5));
    auto second = listing("docs.plix/");
    EXPECT_EQ(second.first.substr(0, 24), "[Contents of /docs.plix]");
    EXPECT_NE(second.second, first.second);
    package("docs.plix", "Docs", {{"only.txt", "", "1", false}});
    EXPECT_EQ(listing("docs.plix/").first,
              "[Contents of /docs.plix]\r\n<br><a href=\"only.txt\">only.txt</a>");
    // The same package reached under another path in the site (a virtual folder) names
    // that path.
    EXPECT_EQ(listing("docs.plix/", "\\v\\docs.plix\\").first.substr(0, 26),
              "[Contents of /v/docs.plix]");
}

}  // namespace
