// zalvo serving files, folders and listings by itself (no plugins loaded).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/http_text.h"
#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

class StaticSite : public ::testing::Test {
  protected:
    void SetUp() override {
        home_.write("sites/main/index.htm", "<html>home page</html>");
        home_.write("sites/main/style.css", "body { color: red; }");
        home_.write("sites/main/notes.txt", "plain notes\n");
        png_ = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        home_.write("sites/main/logo.png", png_);
        big_.resize(1200000);  // more than two of the pieces files are read in
        for (size_t i = 0; i < big_.size(); ++i) {
            big_[i] = static_cast<char>((i * 7919) % 251);
        }
        home_.write("sites/main/big.bin", big_);
        home_.write("sites/main/sub/a.txt", "a file");
        home_.write("sites/main/sub/odd & <name>.txt", "odd");
        home_.makeFolder("sites/main/sub/inner");
        // Names nobody could ask for: listed nowhere.
        ::mkfifo(home_.file("sites/main/sub/a-fifo").c_str(), 0644);
        home_.write("sites/main/sub/back\\slash.txt", "x");
        home_.write("sites/main/sub/latin1-\xE9.txt", "x");
        home_.write("sites/main/withhtml/index.html", "<p>from index.html</p>");
        home_.makeFolder("sites/quiet/empty");
        home_.write(
            "Zalvo.xml",
            zalvoXml({siteXml("Main", "sites/main"),
                      siteXml("Quiet", "sites/quiet", "\t\t<Listing>False</Listing>\r\n")}));
        zalvo_ = std::make_unique<ZalvoProcess>(home_.path());
        ASSERT_TRUE(zalvo_->waitUntilServing(2)) << zalvo_->errors();
        main_ = zalvo_->url("Main");
        ASSERT_EQ(main_.rfind("http://127.0.0.1:", 0), 0U) << main_;
    }
    void TearDown() override {
        if (zalvo_) {
            EXPECT_EQ(zalvo_->stop(), 0) << zalvo_->errors();
        }
    }

    TempHome home_;
    std::unique_ptr<ZalvoProcess> zalvo_;
    std::string main_;
    std::string png_;
    std::string big_;
};

TEST_F(StaticSite, ServesFilesWithTheirBytesAndTypes) {
    struct Case {
        const char* path;
        const char* type;
        std::string bytes;
    } cases[] = {
        {"index.htm", "text/html", "<html>home page</html>"},
        {"style.css", "text/css", "body { color: red; }"},
        {"notes.txt", "text/plain", "plain notes\n"},
        {"logo.png", "image/png", png_},
        {"big.bin", "application/octet-stream", big_},
    };
    HttpClient client;
    for (const auto& c : cases) {
        HttpResult r = client.get(main_ + c.path);
        EXPECT_EQ(r.status, 200) << c.path << " " << r.error;
        EXPECT_EQ(r.header("content-type"), c.type) << c.path;
        EXPECT_TRUE(r.body == c.bytes) << c.path << ": " << r.body.size() << " bytes";
        EXPECT_FALSE(r.header("last-modified").empty()) << c.path;
    }
    HttpResult again = client.get(main_ + "notes.txt");
    EXPECT_EQ(again.newConnections, 0) << "keep-alive: the connection is reused";

    HttpResult head = client.get(main_ + "big.bin", {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(big_.size()));
    EXPECT_TRUE(head.body.empty());

    EXPECT_EQ(client.get(main_ + "missing.htm").status, 404);
    HttpResult post = client.get(main_ + "index.htm", {}, "POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("allow"), "GET, HEAD");
    EXPECT_NE(post.body.find("405 Method Not Allowed"), std::string::npos) << post.body;

    // One access row per request; a page view for the HTML page only.
    ASSERT_EQ(zalvo_->stop(SIGINT), 0) << zalvo_->errors();
    const std::string& output = zalvo_->output();
    EXPECT_EQ(output.substr(output.rfind('\n', output.size() - 2) + 1), "zalvo stopped\n")
        << "one line once it has stopped: " << output;
    zalvo_.reset();
    std::string access = home_.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",127.0.0.1,Main,"), 9U) << access;
    EXPECT_EQ(countLines(access, ",Main,HEAD,\\big.bin,200,0,"), 1U) << access;
    EXPECT_EQ(countLines(access, ",Main,GET,\\missing.htm,404,"), 1U) << access;
    std::string views = home_.read("logs/PageViews.log");
    EXPECT_EQ(countLines(views, "\t127.0.0.1\tMain\t\\index.htm"), 1U) << views;
    EXPECT_EQ(countLines(views, "\t"), 1U) << views;
}

TEST_F(StaticSite, RangesAndConditionalRequests) {
    HttpClient client;
    struct Case {
        const char* range;
        long status;
        std::string bytes;
        std::string contentRange;
    } cases[] = {
        {"bytes=0-9", 206, big_.substr(0, 10), "bytes 0-9/1200000"},
        {"bytes=1199990-", 206, big_.substr(1199990), "bytes 1199990-1199999/1200000"},
        {"bytes=-5", 206, big_.substr(1199995), "bytes 1199995-1199999/1200000"},
        {"bytes=100000-165535", 206, big_.substr(100000, 65536), "bytes 100000-165535/1200000"},
        {"bytes=100000-", 206, big_.substr(100000), "bytes 100000-1199999/1200000"},
        {"bytes=1200000-", 416, "", "bytes */1200000"},
        {"bytes=0-1,5-6", 200, big_, ""},
    };
    for (const auto& c : cases) {
        HttpResult r = client.get(main_ + "big.bin", {std::string("Range: ") + c.range});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.header("content-range"), c.contentRange) << c.range;
        if (c.status != 416) {
            EXPECT_TRUE(r.body == c.bytes) << c.range << ": " << r.body.size() << " bytes";
        }
    }
    std::string modified = client.get(main_ + "notes.txt").header("last-modified");
    ASSERT_FALSE(modified.empty());
    HttpResult same = client.get(main_ + "notes.txt", {"If-Modified-Since: " + modified});
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());
    EXPECT_EQ(same.header("content-length"), "12") << "the length of the 200 answer, never 0";
    EXPECT_EQ(client.get(main_ + "notes.txt").body, "plain notes\n") << "the connection goes on";
    HttpResult older =
        client.get(main_ + "notes.txt", {"If-Modified-Since: " + server::formatHttpDate(86400)});
    EXPECT_EQ(older.status, 200);
    EXPECT_EQ(older.body, "plain notes\n");

    HttpResult any = client.get(main_ + "notes.txt", {"If-None-Match: *"});
    EXPECT_EQ(any.status, 304) << "\"*\" matches any existing file";
    EXPECT_TRUE(any.body.empty());
    EXPECT_EQ(client.get(main_ + "notes.txt", {"If-None-Match: *"}, "HEAD").status, 304);
    EXPECT_EQ(client.get(main_ + "none.txt", {"If-None-Match: *"}).status, 404);
    HttpResult changed =
        client.get(main_ + "notes.txt", {"If-Unmodified-Since: " + server::formatHttpDate(86400)});
    EXPECT_EQ(changed.status, 412);
    EXPECT_EQ(changed.body.find("plain notes"), std::string::npos);
    EXPECT_EQ(client.get(main_ + "notes.txt", {"If-Unmodified-Since: " + modified}).status, 200);
}

TEST_F(StaticSite, FoldersRedirectServeDefaultDocumentsAndListings) {
    HttpClient client;
    HttpResult redirect = client.get(main_ + "sub");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("location"), "/sub/");
    EXPECT_EQ(client.get(main_).body, "<html>home page</html>");
    EXPECT_EQ(client.get(main_ + "withhtml/").body, "<p>from index.html</p>");

    HttpResult listing = client.get(main_ + "sub/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(listing.body.find("<a href=\"inner/\">"), std::string::npos) << listing.body;
    EXPECT_NE(listing.body.find("<span>inner/</span>"), std::string::npos);
    EXPECT_NE(listing.body.find("<span>a.txt</span></a></td><td class=\"size\" title=\"6 bytes\">"),
              std::string::npos);
    EXPECT_NE(listing.body.find("<a href=\"odd%20%26%20%3Cname%3E.txt\">"), std::string::npos);
    EXPECT_NE(listing.body.find("<span>odd &amp; &lt;name&gt;.txt</span>"), std::string::npos);
    EXPECT_NE(listing.body.find("href=\"../\""), std::string::npos);
    EXPECT_EQ(listing.body.find("a-fifo"), std::string::npos) << listing.body;
    EXPECT_EQ(listing.body.find("slash"), std::string::npos) << listing.body;
    EXPECT_EQ(listing.body.find("latin1"), std::string::npos) << listing.body;
    // The links the listing gives lead to the files.
    EXPECT_EQ(client.get(main_ + "sub/odd%20%26%20%3Cname%3E.txt").body, "odd");

    std::string quiet = zalvo_->url("Quiet");
    ASSERT_FALSE(quiet.empty());
    EXPECT_NE(quiet, main_);
    EXPECT_EQ(client.get(quiet + "empty/").status, 403) << "this site lists no folders";
    EXPECT_EQ(client.get(quiet + "index.htm").status, 404) << "each site has its own root";
}

}  // namespace
}  // namespace zalvo::e2e
