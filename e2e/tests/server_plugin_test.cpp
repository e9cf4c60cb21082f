// zalvo with the test plugin: the plugin pass, services, protection, submitted requests and
// the log pause, all through the real binary.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

class PluginSite : public ::testing::Test {
  protected:
    void SetUp() override {
        home_.write("sites/main/index.htm", "<html>home</html>");
        home_.write("sites/main/sub/b.txt", "bee");
        home_.write("sites/main/private/p.txt", "private page");
        home_.write("sites/main/hashed/h.txt", "behind a hash");
        home_.write("sites/main/Virtual/v.txt", "the root's own folder");
        home_.write("vfolder/v.txt", "from the virtual folder");
        big_.resize(1200000);
        for (size_t i = 0; i < big_.size(); ++i) {
            big_[i] = static_cast<char>(i % 253);
        }
        home_.write("sites/main/big.bin", big_);
        home_.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}, {testPluginPath()}));
        zalvo_ = std::make_unique<ZalvoProcess>(home_.path());
        ASSERT_TRUE(zalvo_->waitUntilServing(1)) << zalvo_->errors();
        main_ = zalvo_->url("Main");
    }
    void TearDown() override {
        if (zalvo_) {
            EXPECT_EQ(zalvo_->stop(), 0) << zalvo_->errors();
        }
    }
    // A number the test plugin's info page shows as "NAME N"; -1 when it shows none.
    static int infoNumber(const std::string& info, const std::string& name) {
        size_t at = info.find("\n" + name + " ");
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size() + 2));
    }
    // Four clients asking for the plugin's page again and again until stopped, counting the
    // answers that are not 200.
    struct PageClients {
        explicit PageClients(const std::string& url) {
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([this, url] {
                    HttpClient client;
                    while (!stop) {
                        if (client.get(url).status != 200) {
                            ++wrong;
                        }
                    }
                });
            }
        }
        ~PageClients() { join(); }
        void join() {
            stop = true;
            for (auto& t : threads) {
                if (t.joinable()) {
                    t.join();
                }
            }
        }
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
    };
    // Stops the server and returns what the plugin wrote at ShutDown.
    std::string stopAndReadCalls() {
        EXPECT_EQ(zalvo_->stop(), 0) << zalvo_->errors();
        zalvo_.reset();
        return home_.read("logs/testplugin-calls.txt");
    }
    // The reply pieces the plugin recorded, one line each: id|complete|size|inside|header.
    std::vector<std::string> replies(HttpClient& client) {
        std::string text = client.get(main_ + "plugin/replies").body;
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return lines;
    }

    TempHome home_;
    std::unique_ptr<ZalvoProcess> zalvo_;
    std::string main_;
    std::string big_;
};

TEST_F(PluginSite, PluginAnswersFailuresAndServices) {
    HttpClient client;
    HttpResult page = client.get(main_ + "plugin/page");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html><body>made by the plugin</body></html>");
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    HttpResult data = client.get(main_ + "plugin/data.json");
    EXPECT_EQ(data.body, "{\"from\":\"plugin\"}");
    EXPECT_EQ(data.header("content-type"), "application/json");
    EXPECT_EQ(client.get(main_ + "plugin/gone").status, 404);
    EXPECT_EQ(client.get(main_ + "plugin/elsewhere").body, "bee");
    // A plugin that throws is logged by name; the request and the server go on.
    EXPECT_EQ(client.get(main_ + "plugin/throw").status, 404);
    EXPECT_EQ(client.get(main_ + "index.htm").body, "<html>home</html>");

    // The virtual folder the plugin mapped wins over the root's folder of that name.
    EXPECT_EQ(client.get(main_ + "Virtual/v.txt").body, "from the virtual folder");
    EXPECT_EQ(client.get(main_ + "VIRTUAL/v.txt").body, "from the virtual folder");
    // A rewritten resource is mapped by the server: inside the virtual folder it names, and
    // refused where it would leave the site.
    EXPECT_EQ(client.get(main_ + "Virtual/old.txt").body, "from the virtual folder");
    EXPECT_EQ(client.get(main_ + "escape.txt").status, 400);

    // A late-bound LogEvent whose text tries to start a line of its own.
    EXPECT_EQ(
        client.get(main_ + "plugin/log/forged%0D%0A2020-01-01%2000:00:00%09error%09fake").body,
        "logged");

    std::string info = client.get(main_ + "plugin/info").body;
    EXPECT_NE(info.find("sites 0 1 [] Main\n"), std::string::npos) << info;
    EXPECT_NE(info.find("info Main " + main_ + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("logs " + home_.path() + "/logs\n"), std::string::npos) << info;
    EXPECT_NE(info.find("format My Docs\n"), std::string::npos) << info;
    EXPECT_NE(info.find("console <b>Zalvo 0.1.0</b>~Site <b>Main</b> " + main_ +
                        "~Plugin <b>ZalvoTestPlugin</b> ZalvoTestPlugin.cCallBack~"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("NewReq failed: Error 5: thrown on purpose"), std::string::npos) << info;

    std::string calls = stopAndReadCalls();
    EXPECT_EQ(calls, "create\nGoOnline\nGoOffline\nShutDown\noffThread 0\noverlaps 0\n")
        << "every call but NewReq on the thread that created the plugin, in order, one at a "
           "time";
    std::string events = home_.read("logs/Event.log");
    EXPECT_EQ(countLines(events,
                         "\terror\tZalvoTestPlugin: NewReq failed: Error 5: thrown on "
                         "purpose"),
              1U)
        << events;
    EXPECT_EQ(countLines(events, "\tinformation\tforged??2020-01-01 00:00:00?error?fake"), 1U)
        << events;
    EXPECT_EQ(countLines(events, "fake"), 1U) << "no forged line";
}

TEST_F(PluginSite, PluginAnswersGetRangesHeadAndEntityTags) {
    const std::string body = "{\"from\":\"plugin\"}";
    HttpClient client;
    HttpResult whole = client.get(main_ + "plugin/data.json");
    std::string tag = whole.header("etag");
    ASSERT_EQ(tag.size(), 18U) << tag;
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");

    HttpResult part = client.get(main_ + "plugin/data.json", {"Range: bytes=2-5"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, body.substr(2, 4));
    EXPECT_EQ(part.header("content-range"), "bytes 2-5/" + std::to_string(body.size()));
    EXPECT_EQ(client.get(main_ + "plugin/data.json", {"Range: bytes=-3"}).body, "n\"}");
    HttpResult beyond = client.get(main_ + "plugin/data.json", {"Range: bytes=100-"});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("content-range"), "bytes */" + std::to_string(body.size()));

    HttpResult head = client.get(main_ + "plugin/data.json", {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(head.header("etag"), tag);

    HttpResult same = client.get(main_ + "plugin/data.json", {"If-None-Match: \"x\", " + tag});
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.header("etag"), tag);
    EXPECT_EQ(same.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(client.get(main_ + "plugin/data.json", {"If-None-Match: \"x\""}).body, body);
    EXPECT_NE(client.get(main_ + "plugin/page").header("etag"), tag) << "another body";

    stopAndReadCalls();
    std::string access = home_.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",GET,\\plugin\\data.json,206,4,"), 1U) << access;
    EXPECT_EQ(countLines(access, ",GET,\\plugin\\data.json,304,0,"), 1U) << access;
}

TEST_F(PluginSite, ProtectedPathNeedsTheLoginAndLimitsFailures) {
    HttpClient client;
    HttpResult open = client.get(main_ + "private/p.txt");
    EXPECT_EQ(open.status, 401);
    EXPECT_EQ(open.header("www-authenticate"), "Basic realm=\"Main\", charset=\"UTF-8\"");
    EXPECT_EQ(open.body.find("private page"), std::string::npos);
    EXPECT_EQ(client.get(main_ + "private/p.txt", {}, "GET", "alice:s3cret").body, "private page");
    EXPECT_EQ(client.get(main_ + "PRIVATE/p.txt", {}, "GET", "").status, 401)
        << "paths compare ignoring case";
    EXPECT_EQ(client.get(main_ + "index.htm").status, 200) << "the rest stays open";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(client.get(main_ + "private/p.txt", {}, "GET", "alice:guess-" + std::to_string(i))
                      .status,
                  401);
    }
    HttpResult blocked = client.get(main_ + "private/p.txt", {}, "GET", "alice:s3cret");
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.header("retry-after"), "60");
    EXPECT_EQ(blocked.body.find("private page"), std::string::npos);

    stopAndReadCalls();
    std::string events = home_.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "Failed login to site \"Main\" from 127.0.0.1 as user \"alice\""),
              5U)
        << events;
    EXPECT_EQ(events.find("guess-"), std::string::npos) << "never the password tried";
}

TEST_F(PluginSite, LinksServeOnlyInsideTheSiteUnderTheProtectionOfWhatTheyReach) {
    namespace fs = std::filesystem;
    home_.write("secret.txt", "the home folder's own file");
    fs::path root = home_.file("sites/main");
    fs::create_symlink(home_.path(), root / "to-home");
    fs::create_symlink("/etc/passwd", root / "passwd");
    fs::create_symlink(root / "private", root / "open-door");
    fs::create_symlink("sub/b.txt", root / "bee.txt");
    fs::create_symlink(home_.file("vfolder"), root / "sub" / "to-virtual");
    fs::create_directories(root / "linked-index");
    fs::create_symlink(home_.file("secret.txt"), root / "linked-index" / "index.htm");
    HttpClient client;
    EXPECT_EQ(client.get(main_ + "to-home/secret.txt").status, 403);
    EXPECT_EQ(client.get(main_ + "to-home/").status, 403);
    EXPECT_EQ(client.get(main_ + "passwd").status, 403);
    EXPECT_EQ(client.get(main_ + "linked-index/").status, 403) << "a default document too";
    EXPECT_EQ(client.get(main_ + "open-door/p.txt").status, 401) << "protected where it lies";
    EXPECT_EQ(client.get(main_ + "open-door/p.txt", {}, "GET", "alice:s3cret").body,
              "private page");
    EXPECT_EQ(client.get(main_ + "bee.txt").body, "bee") << "a link within the root";
    EXPECT_EQ(client.get(main_ + "sub/to-virtual/v.txt").body, "from the virtual folder");
}

TEST_F(PluginSite, APasswordHashProtectsAsAClearPasswordDoes) {
    HttpClient client;
    EXPECT_EQ(client.get(main_ + "hashed/h.txt").status, 401);
    EXPECT_EQ(client.get(main_ + "hashed/h.txt", {}, "GET", "bob:h4shee").status, 401);
    EXPECT_EQ(client
                  .get(main_ + "hashed/h.txt", {}, "GET",
                       "bob:" + std::string("$6$zalvotest$zgBjSAbSIwinvS6b"))
                  .status,
              401);
    for (int i = 0; i < 3; ++i) {  // the first verified, the others remembered
        HttpResult r = client.get(main_ + "hashed/h.txt", {}, "GET", "bob:h4shed");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "behind a hash");
    }
    EXPECT_EQ(client.get(main_ + "hashed/h.txt", {}, "GET", "bob:h4shee").status, 401)
        << "a remembered login lets no other password in";
}

TEST_F(PluginSite, SubmittedRequestsAnswerInPieces) {
    HttpClient client;
    EXPECT_EQ(client.get(main_ + "plugin/submit/big.bin").body, "id-1");
    ASSERT_TRUE(waitFor([&] { return replies(client).size() >= 3; })) << replies(client).size();
    auto pieces = replies(client);
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(pieces[0].substr(0, pieces[0].find("|KVX")), "id-1|0|524288|0");
    EXPECT_EQ(pieces[0].rfind("id-1|0|524288|0|KVX/1.0 200 OK~", 0), 0U) << pieces[0];
    EXPECT_NE(pieces[0].find("~Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_NE(pieces[0].find("~Content-Length: 1200000"), std::string::npos);
    EXPECT_EQ(pieces[0].back(), '0') << "no trailing line break: " << pieces[0];
    EXPECT_EQ(pieces[1], "id-1|0|524288|0|");
    EXPECT_EQ(pieces[2], "id-1|1|151424|0|");

    // An error answer, and protection as over HTTP: one complete piece each.
    client.get(main_ + "plugin/submit/missing.txt");
    client.get(main_ + "plugin/submit/private/p.txt");
    client.get(main_ + "plugin/login/YWxpY2U6czNjcmV0");  // alice:s3cret
    client.get(main_ + "plugin/submit/private/p.txt");
    client.get(main_ + "plugin/login/YWxpY2U6bm9wZQ==");  // alice:nope
    client.get(main_ + "plugin/submit/private/p.txt");
    ASSERT_TRUE(waitFor([&] { return replies(client).size() >= 7; }));
    pieces = replies(client);
    ASSERT_EQ(pieces.size(), 7U);
    EXPECT_EQ(pieces[3].rfind("id-2|1|", 0), 0U) << pieces[3];
    EXPECT_NE(pieces[3].find("|KVX/1.0 404 Not Found~"), std::string::npos) << pieces[3];
    EXPECT_EQ(pieces[4].rfind("id-3|1|", 0), 0U) << pieces[4];
    EXPECT_NE(pieces[4].find("|KVX/1.0 401 Unauthorized~"), std::string::npos) << pieces[4];
    EXPECT_NE(pieces[4].find("WWW-Authenticate: Basic realm=\"Main\""), std::string::npos);
    EXPECT_EQ(pieces[5].rfind("id-4|1|12|0|KVX/1.0 200 OK~", 0), 0U) << pieces[5];
    EXPECT_NE(pieces[6].find("|KVX/1.0 401 Unauthorized~"), std::string::npos) << pieces[6];

    stopAndReadCalls();
    EXPECT_EQ(countLines(home_.read("logs/Event.log"),
                         "Failed login to site \"Main\" from 10.1.2.3 as user \"alice\""),
              1U)
        << "a wrong login counts against the submitted source";
    std::string access = home_.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",10.1.2.3,Main,GET,\\big.bin,200,1200000,,submitter"), 1U)
        << access;
}

TEST_F(PluginSite, SubmittedLoginsCountTogetherWhateverSourceTheyClaim) {
    // A submitted request's source is what the submitter's peer claims: changing it on each
    // try must not get a peer round the limit on failed logins.
    HttpClient client;
    client.get(main_ + "plugin/login/YWxpY2U6bm9wZQ==");  // alice:nope
    for (int i = 1; i <= 5; ++i) {
        client.get(main_ + "plugin/source/10.0.0." + std::to_string(i));
        client.get(main_ + "plugin/submit/private/p.txt");
    }
    client.get(main_ + "plugin/login/YWxpY2U6czNjcmV0");  // alice:s3cret
    client.get(main_ + "plugin/source/10.0.0.9");
    client.get(main_ + "plugin/submit/private/p.txt");
    ASSERT_TRUE(waitFor([&] { return replies(client).size() >= 6; }));
    auto pieces = replies(client);
    ASSERT_EQ(pieces.size(), 6U);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NE(pieces[i].find("|KVX/1.0 401 Unauthorized~"), std::string::npos) << pieces[i];
    }
    EXPECT_NE(pieces[5].find("|KVX/1.0 429 "), std::string::npos)
        << "the right login from yet another claimed source is refused: " << pieces[5];
    EXPECT_EQ(client.get(main_ + "private/p.txt", {}, "GET", "alice:s3cret").status, 200)
        << "HTTP clients keep their own count";
}

TEST_F(PluginSite, PausedLogsLoseNoLine) {
    HttpClient client;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(client.get(main_ + "index.htm").status, 200);
    }
    ASSERT_EQ(client.get(main_ + "plugin/pause").body, "paused");
    // What was logged before the pause is in the files to be copied.
    std::string accessBefore = home_.read("logs/AccessLog.csv");
    std::string viewsBefore = home_.read("logs/PageViews.log");
    EXPECT_EQ(countLines(accessBefore, ",Main,GET,\\index.htm,200,"), 5U) << accessBefore;
    EXPECT_EQ(countLines(viewsBefore, "\\index.htm"), 5U) << viewsBefore;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(client.get(main_ + "index.htm").status, 200);
    }
    client.get(main_ + "plugin/log/while%20paused");
    // While paused the files can be copied as they stand: nothing is appended.
    EXPECT_EQ(home_.read("logs/AccessLog.csv"), accessBefore);
    EXPECT_EQ(home_.read("logs/PageViews.log"), viewsBefore);
    EXPECT_EQ(home_.read("logs/Event.log").find("while paused"), std::string::npos);
    ASSERT_EQ(client.get(main_ + "plugin/resume").body, "resumed");
    client.get(main_ + "plugin/resume");  // a second resume is harmless

    stopAndReadCalls();
    std::string access = home_.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",Main,GET,\\index.htm,200,"), 25U) << access;
    EXPECT_EQ(countLines(access, ",Main,GET,\\plugin\\log\\while paused,200,"), 1U);
    EXPECT_EQ(countLines(access, "date,time,source"), 1U);
    EXPECT_EQ(countLines(home_.read("logs/PageViews.log"), "\\index.htm"), 25U);
    EXPECT_EQ(countLines(home_.read("logs/Event.log"), "\tinformation\twhile paused"), 1U);
}

// Passes run on the pool threads, never while the main thread runs the plugin's code: here a
// timer of the plugin keeps the main thread busy in it for 1 ms of every 3 while clients
// request pages the plugin answers.
TEST_F(PluginSite, APassNeverRunsBesideThePluginCodeOfTheMainThread) {
    HttpClient control;
    ASSERT_EQ(control.get(main_ + "plugin/busy/200").body, "busy");
    PageClients clients(main_ + "plugin/page");
    std::string info;
    bool ticked = waitFor(
        [&] {
            info = control.get(main_ + "plugin/info").body;
            return infoNumber(info, "ticks") >= 200;
        },
        20000);
    clients.join();
    ASSERT_TRUE(ticked) << info;
    EXPECT_EQ(clients.wrong, 0);
    EXPECT_EQ(infoNumber(info, "overlaps"), 0) << info;
    EXPECT_EQ(infoNumber(info, "offThread"), 0) << info;
    EXPECT_GT(infoNumber(info, "passesOffThread"), 200) << info;
}

// A main thread whose event loop never waits (a timer of the plugin due at once, again and
// again, each tick 1 ms of its code) still lets the passes that wait for it in between its
// events, one at least after each, and never beside its code.
TEST_F(PluginSite, PassesAreLetInWhileTheMainThreadIsNeverIdle) {
    HttpClient control;
    PageClients clients(main_ + "plugin/page");
    constexpr int kTicks = 300;
    ASSERT_EQ(control.get(main_ + "plugin/saturate/" + std::to_string(kTicks)).body, "saturating");
    std::string info;
    bool ticked = waitFor(
        [&] {
            info = control.get(main_ + "plugin/info").body;
            return infoNumber(info, "ticks") >= kTicks;
        },
        20000);
    clients.join();
    ASSERT_TRUE(ticked) << info;
    EXPECT_EQ(clients.wrong, 0);
    EXPECT_EQ(infoNumber(info, "overlaps"), 0) << info;
    // Left to the lock alone none got in until the ticks ended; let in between the events,
    // the waiting clients get about one answer each per tick.
    EXPECT_GE(infoNumber(info, "passesWhileSaturated"), kTicks / 3) << info;
}

TEST_F(PluginSite, StopsCleanlyUnderLoad) {
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t) {
        clients.emplace_back([&, t] {
            HttpClient client;
            while (!stop) {
                HttpResult r = client.get(main_ + (t % 2 ? "plugin/page" : "sub/b.txt"));
                if (r.status == 200) {
                    ++answered;
                } else if (r.status != 503 && r.status != 0) {
                    ++wrong;
                }
            }
        });
    }
    ASSERT_TRUE(waitFor([&] { return answered >= 300; }, 30000)) << answered;
    std::string calls = stopAndReadCalls();  // while the clients go on
    stop = true;
    for (auto& c : clients) {
        c.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(calls, "create\nGoOnline\nGoOffline\nShutDown\noffThread 0\noverlaps 0\n");
    // Every answer had its row before it went out; the stop wrote them all.
    std::string access = home_.read("logs/AccessLog.csv");
    EXPECT_GE(countLines(access, ",127.0.0.1,Main,GET,\\"), static_cast<size_t>(answered.load()));
}

}  // namespace
}  // namespace zalvo::e2e
