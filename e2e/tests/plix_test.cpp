// PLIX in the real server: packages made with the plix tool in a site, their listing and
// their files asked for over HTTP as a browser asks, and the lines the requests leave in the
// logs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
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

// A package whose entries all claim `size` bytes, in the local headers and the directory
// alike: a directory that lies consistently.
std::string claimingSize(std::string bytes, uint32_t size) {
    for (auto [signature, at] : {std::pair{std::string_view("PK\x03\x04", 4), size_t{22}},
                                 std::pair{std::string_view("PK\x01\x02", 4), size_t{24}}}) {
        for (size_t pos = bytes.find(signature); pos != std::string::npos;
             pos = bytes.find(signature, pos + 4)) {
            std::memcpy(bytes.data() + pos + at, &size, 4);
        }
    }
    return bytes;
}

TEST_F(Plix, LargeFilesStreamWithRangesAndHeadAndALyingDirectoryCostsNothing) {
    std::string large;
    large.reserve(3 << 20);
    for (uint32_t i = 0; large.size() < (3u << 20); ++i) {
        large += std::to_string(i * 2654435761u) + ",";
    }
    large.resize(3 << 20);
    home.write("src/large.txt", large);
    home.write("src/tiny.txt", "tiny");
    ASSERT_TRUE(plix(home.file("src"), {"create", "../sites/main/large.plix", "large.txt"}));
    ASSERT_TRUE(plix(home.file("src"), {"create", "../lying.plix", "tiny.txt"}));
    home.write("sites/main/lying.plix", claimingSize(home.read("lying.plix"), 511u << 20));

    const std::string url = base + "large.plix/large.txt";
    HttpResult whole = httpGet(url);
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == large) << whole.body.size();
    struct Case {
        std::string range;
        uint64_t first, length;
    };
    const uint64_t size = large.size();
    for (const Case& c : std::vector<Case>{{"bytes=0-0", 0, 1},
                                           {"bytes=-100", size - 100, 100},
                                           {"bytes=2000000-2000999", 2000000, 1000},
                                           {"bytes=3145000-", 3145000, size - 3145000}}) {
        HttpResult part = httpGet(url, {"Range: " + c.range});
        EXPECT_EQ(part.status, 206) << c.range;
        EXPECT_TRUE(part.body == large.substr(c.first, c.length)) << c.range;
        EXPECT_EQ(part.header("content-range"), "bytes " + std::to_string(c.first) + "-" +
                                                    std::to_string(c.first + c.length - 1) + "/" +
                                                    std::to_string(size));
    }
    HttpClient client;
    HttpResult head = client.get(url, {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(size));
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(httpGet(url, {"If-None-Match: " + head.header("etag")}).status, 304);

    // The 511 MiB that the directory claims are neither allocated nor read.
    EXPECT_EQ(httpGet(base + "lying.plix/tiny.txt").status, 404);
    EXPECT_EQ(httpGet(base + "lying.plix/").status, 200);
    ASSERT_EQ(zalvo().stop(SIGTERM), 0) << zalvo().errors();
    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "lying.plix: tiny.txt: its sizes do not agree"), 1u) << events;
}

// PLIX beside the test plugin, which protects \private: packages reached through links.
class PlixLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        std::string plugin = installPlugin(home, "PLIX");
        home.write("src/f.txt", "packaged");
        home.write("src/big.bin", std::string(1200000, 'b'));
        home.makeFolder("outside");
        home.makeFolder("sites/main/private");
        home.makeFolder("sites/main/sub");
        home.write("outside/plain.txt", "outside the site");
        for (const char* made :
             {"../outside/o.plix", "../sites/main/private/p.plix", "../sites/main/sub/real.plix"}) {
            ASSERT_TRUE(plix(home.file("src"), {"create", made, "f.txt", "big.bin"}));
        }
        fs::path root = home.file("sites/main");
        fs::create_symlink(home.file("outside"), root / "out");
        fs::create_symlink(root / "private", root / "pl");
        fs::create_symlink(home.file("outside/o.plix"), root / "x.plix");
        fs::create_symlink(root / "sub/real.plix", root / "in.plix");
        home.write("Zalvo.xml",
                   zalvoXml({siteXml("Main", "sites/main")}, {plugin, testPluginPath()}));
        process = std::make_unique<ZalvoProcess>(home.path());
        ASSERT_TRUE(process->waitUntilServing(1)) << process->errors();
        base = process->url("Main");
    }

    TempHome home;
    std::unique_ptr<ZalvoProcess> process;
    std::string base;
};

TEST_F(PlixLinks, APackageIsReadOnlyWhereAFileWouldBeServedUnderItsProtection) {
    struct Case {
        std::string path, login;
        long status;
    };
    const std::vector<Case> cases = {
        // A link that leaves the site: refused for a plain file and for a package alike.
        {"out/plain.txt", "", 403},
        {"out/o.plix/f.txt", "", 403},
        {"out/o.plix/", "", 403},
        // A link named like a package, to one outside the root.
        {"x.plix/f.txt", "", 403},
        {"x.plix/", "", 403},
        // A link into the protected folder: its login, as where it lies.
        {"pl/p.plix/f.txt", "", 401},
        {"pl/p.plix/", "", 401},
        {"pl/p.plix/f.txt", "alice:wrong", 401},
        {"pl/p.plix/f.txt", "alice:s3cret", 200},
        {"private/p.plix/f.txt", "", 401},
        // A link within the site.
        {"in.plix/f.txt", "", 200},
    };
    HttpClient client;
    for (const auto& c : cases) {
        HttpResult r = client.get(base + c.path, {}, "GET", c.login);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.login;
        EXPECT_EQ(r.body == "packaged", c.status == 200) << c.path;
    }
    ASSERT_EQ(process->stop(SIGTERM), 0) << process->errors();
    // No plugin saw the refused requests.
    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "requested package"), 2u) << events;
}

TEST_F(PlixLinks, ASubmittedRequestGetsAPackagedFileInPieces) {
    HttpClient client;
    EXPECT_EQ(client.get(base + "plugin/submit/sub/real.plix/big.bin").body, "id-1");
    auto replies = [&] {
        std::string text = client.get(base + "plugin/replies").body;
        std::vector<std::string> lines;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            lines.push_back(text.substr(pos, end - pos));
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    };
    ASSERT_TRUE(waitFor([&] { return replies().size() >= 3; })) << replies()[0];
    auto pieces = replies();
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(pieces[0].rfind("id-1|0|524288|0|KVX/1.0 200 OK~", 0), 0U) << pieces[0];
    EXPECT_NE(pieces[0].find("~Content-Length: 1200000"), std::string::npos) << pieces[0];
    EXPECT_EQ(pieces[1], "id-1|0|524288|0|");
    EXPECT_EQ(pieces[2], "id-1|1|151424|0|");
}

}  // namespace
}  // namespace zalvo::e2e
