// PLIX in the real server: packages made with the plix tool in a site, their listing and
// their files asked for over HTTP as a browser asks, and the lines the requests leave in the
// logs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>

#include "e2e/zalvo_process.h"

extern char** environ;

namespace zalvo::e2e {
namespace {

// Runs bin/plix with `args` in `folder`; true when it exits 0.
bool plix(const std::string& folder, const std::vector<std::string>& args) {
    const std::string tool = buildDir() + "/bin/plix";
    std::vector<std::string> all{"sh", "-c", "cd \"$0\" && exec \"$@\"", folder, tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string allBytes() {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes += static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

class Plix : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string plugin = installPlugin(home, "PLIX");
        home.write("plugins/PLIX/Template.htm", "<h1>$title1$</h1><h2>$title2$</h2>$data$$hline");
        home.write("src/page.htm", "<p>packaged page</p>");
        home.write("src/data.bin", allBytes());
        home.write("src/<b>&\"x\".txt", "hostile");
        home.write("src/what?#.txt", "odd");
        home.makeFolder("sites/main");
        ASSERT_TRUE(
            plix(home.file("src"), {"create", "../sites/main/docs.plix", "--title", "Docs & <more>",
                                    "page.htm", "data.bin", "<b>&\"x\".txt", "what?#.txt"}));
        ASSERT_TRUE(plix(home.file("src"), {"create", "../sites/main/UP.PLIX", "page.htm"}));
        home.write("sites/main/folder.plix/f.txt", "a file in a folder");
        home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}, {plugin}));
        process = std::make_unique<ZalvoProcess>(home.path());
        ASSERT_TRUE(zalvo().waitUntilServing(1)) << zalvo().errors();
        base = zalvo().url("Main");
    }

    ZalvoProcess& zalvo() { return *process; }

    TempHome home;
    std::unique_ptr<ZalvoProcess> process;
    std::string base;
};

TEST_F(Plix, ListsAPackageAndServesItsFilesByteForByte) {
    HttpResult listing = httpGet(base + "docs.plix/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.header("content-type").rfind("text/html", 0), 0u);
    // The package is named by its path in the site, never by where it lies on the disk.
    EXPECT_EQ(listing.body,
              "<h1>Contents of /docs.plix</h1><h2>Docs &amp; &lt;more&gt;</h2>"
              "\r\n<br><a href=\"page.htm\">page.htm</a>"
              "\r\n<br><a href=\"data.bin\">data.bin</a>"
              "\r\n<br><a href=\"%3Cb%3E&amp;%22x%22.txt\">&lt;b&gt;&amp;&quot;x&quot;.txt</a>"
              "\r\n<br><a href=\"what%3F%23.txt\">what?#.txt</a>");

    // Each link of the listing, as a browser sends it, names its file.
    struct Case {
        std::string link, body, type;
    };
    const std::vector<Case> cases = {
        {"page.htm", "<p>packaged page</p>", "text/html"},
        {"data.bin", allBytes(), "application/octet-stream"},
        {"%3Cb%3E&%22x%22.txt", "hostile", "text/plain"},
        {"what%3F%23.txt", "odd", "text/plain"},
    };
    for (const auto& c : cases) {
        HttpResult r = httpGet(base + "docs.plix/" + c.link);
        EXPECT_EQ(r.status, 200) << c.link;
        EXPECT_EQ(r.body, c.body) << c.link;
        EXPECT_EQ(r.header("content-type").rfind(c.type, 0), 0u) << r.header("content-type");
    }
    for (const char* missing : {"docs.plix/missing.txt", "docs.plix/PAGE.HTM", "UP.PLIX/page.htm",
                                "folder.plix/f.txt", "folder.plix/", "none.plix/"}) {
        EXPECT_EQ(httpGet(base + missing).status, 404) << missing;
    }
    // The package itself is an ordinary file of the site.
    HttpResult whole = httpGet(base + "docs.plix");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, home.read("sites/main/docs.plix"));

    ASSERT_EQ(zalvo().stop(SIGTERM), 0) << zalvo().errors();
    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(
        countLines(events,
                   "\tinformation\t127.0.0.1 requested package listing \\docs.plix\\ from Main"),
        1u)
        << events;
    EXPECT_EQ(
        countLines(events,
                   "\tinformation\t127.0.0.1 requested package file \\docs.plix\\data.bin from "
                   "Main"),
        1u)
        << events;
    EXPECT_EQ(countLines(events, "requested package file"), 4u) << events;
    EXPECT_EQ(countLines(events, "\terror\t"), 0u) << events;
    std::string access = home.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",GET,\\docs.plix\\,200,"), 1u) << access;
    EXPECT_EQ(countLines(access, ",GET,\\docs.plix\\data.bin,200,1000,"), 1u) << access;
    EXPECT_EQ(countLines(access, ",GET,\\docs.plix\\missing.txt,404,"), 1u) << access;
    std::string views = home.read("logs/PageViews.log");
    EXPECT_EQ(countLines(views, "\t127.0.0.1\tMain\t\\docs.plix\\"), 2u) << views;
}

TEST_F(Plix, PackagedFilesGetRangesHeadAndEntityTags) {
    const std::string url = base + "docs.plix/data.bin";
    HttpResult part = httpGet(url, {"Range: bytes=100-199"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, allBytes().substr(100, 100));
    EXPECT_EQ(part.header("content-range"), "bytes 100-199/1000");
    EXPECT_EQ(httpGet(url, {"Range: bytes=990-"}).body, allBytes().substr(990));
    EXPECT_EQ(httpGet(url, {"Range: bytes=1000-"}).status, 416);

    HttpClient client;
    HttpResult head = client.get(url, {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), "1000");
    std::string tag = httpGet(url).header("etag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(head.header("etag"), tag);
    EXPECT_NE(httpGet(base + "docs.plix/page.htm").header("etag"), tag);
    EXPECT_EQ(httpGet(url, {"If-None-Match: " + tag}).status, 304);
    EXPECT_EQ(httpGet(url, {"If-None-Match: \"other\""}).status, 200);
}

TEST_F(Plix, ADamagedPackageIsLoggedAndNotFound) {
    home.write("sites/main/bad.plix", "not a zip archive at all");
    EXPECT_EQ(httpGet(base + "bad.plix/").status, 404);
    EXPECT_EQ(httpGet(base + "bad.plix/page.htm").status, 404);
    ASSERT_EQ(zalvo().stop(SIGTERM), 0) << zalvo().errors();
    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "\terror\tPLIX Plugin Error 321: Invalid file format: "), 2u)
        << events;
    EXPECT_EQ(countLines(events, "bad.plix: not a zip archive"), 2u) << events;
}

}  // namespace
}  // namespace zalvo::e2e
