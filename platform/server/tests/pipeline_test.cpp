// The pipeline without sockets: what the plugins leave, protection after a rewrite, and the
// answers for files and folders that the end-to-end tests do not reach.
#include "core/pipeline.h"
#include "response_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "core/http_text.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace zalvo::server {
namespace {

namespace fs = std::filesystem;

class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = base_ / "root";
        fs::create_directories(root_ / "sub");
        fs::create_directories(root_ / "both");
        fs::create_directories(root_ / "private");
        write("sub/b.txt", "bee");
        write("private/x.txt", "secret x");
        write("both/index.html", "second");
        write("both/index.htm", "first");
        SiteConfig config;
        config.name = "Main";
        config.root = root_.string();
        config.listing = false;
        sites_.push_back(std::make_unique<Site>(config));
        logs_ = std::make_unique<Logs>((base_ / "logs").string());
        pipeline_ = std::make_unique<Pipeline>(sites_, limiter_, credentials_, *logs_);
    }
    void write(const std::string& name, const std::string& bytes) {
        platform::writeFileAtomic((root_ / name).string(), bytes, 0644);
    }
    HttpResponse get(const std::string& path, const Pipeline::PluginPass& pass = {},
                     std::map<std::string, std::string> headers = {}) {
        HttpRequest request;
        request.target = path;
        request.source = "10.0.0.9";
        request.header = [headers](std::string_view name) {
            auto it = headers.find(std::string(name));
            return it == headers.end() ? std::string() : it->second;
        };
        return pipeline_->handle(request, pass);
    }
    static std::string body(const HttpResponse& r) { return test_support::responseBody(r); }

    platform::testing::ScratchFolder scratch_{"zalvo-pipeline"};
    fs::path base_ = scratch_.path();
    fs::path root_;
    std::vector<std::unique_ptr<Site>> sites_;
    LoginLimiter limiter_;
    CredentialCache credentials_;
    std::unique_ptr<Logs> logs_;
    std::unique_ptr<Pipeline> pipeline_;
};

TEST_F(PipelineTest, PluginAnswersAndNotFound) {
    auto answer = [](int16_t type, int32_t status) {
        return [=](Request& r) {
            std::string text = "<p>made</p>";
            r.tByte.assign(text.begin(), text.end());
            r.ReqType = type;
            r.Status = status;
            return true;
        };
    };
    HttpResponse page = get("/x.css", answer(kReqTypeHtml, kStatusAnswered));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>made</p>");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page.pageView);
    HttpResponse file = get("/x.css", answer(kReqTypeFile, kStatusAnswered));
    EXPECT_EQ(file.header("Content-Type"), "text/css");
    EXPECT_FALSE(file.pageView);
    EXPECT_EQ(get("/sub/b.txt", answer(0, kStatusNotFound)).status, 404);
}

TEST_F(PipelineTest, PluginPathsMayUseBackslashes) {
    auto elsewhere = [this](Request& r) {
        r.ActualPath = root_.string() + "\\sub\\b.txt";
        return true;
    };
    HttpResponse r = get("/anything", elsewhere);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body(r), "bee");
}

TEST_F(PipelineTest, ARewriteIntoAProtectedPathNeedsTheLogin) {
    sites_[0]->protections.protect("\\private", "alice", "s3cret");
    auto rewrite = [this](Request& r) {
        r.Resource = "\\private\\x.txt";
        r.ActualPath = (root_ / "private" / "x.txt").string();
        return true;
    };
    HttpResponse refused = get("/public.htm", rewrite);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.header("WWW-Authenticate"), "Basic realm=\"Main\", charset=\"UTF-8\"");
    EXPECT_EQ(refused.body.find("secret"), std::string::npos);
    HttpResponse granted =
        get("/public.htm", rewrite, {{"Authorization", "Basic YWxpY2U6czNjcmV0"}});
    EXPECT_EQ(granted.status, 200);
    EXPECT_EQ(body(granted), "secret x");
}

TEST_F(PipelineTest, FailedLoginsAreLoggedWithTheAddressNeverThePassword) {
    sites_[0]->protections.protect("\\", "alice", "s3cret");
    // alice:Wr0ngPass
    EXPECT_EQ(get("/sub/b.txt", {}, {{"Authorization", "Basic YWxpY2U6V3IwbmdQYXNz"}}).status, 401);
    logs_->flush();
    std::string events = platform::readFile((base_ / "logs" / "Event.log").string());
    EXPECT_NE(events.find("10.0.0.9"), std::string::npos) << events;
    EXPECT_NE(events.find("alice"), std::string::npos) << events;
    EXPECT_EQ(events.find("Wr0ngPass"), std::string::npos) << events;

    // A user name that tries to fake the address and the user of the line.
    EXPECT_EQ(get("/sub/b.txt", {},
                  {{"Authorization", "Basic eCIgZnJvbSA2LjYuNi42IGFzIHVzZXIgImFkbWluXDpwdw=="}})
                  .status,
              401);
    logs_->flush();
    events = platform::readFile((base_ / "logs" / "Event.log").string());
    EXPECT_NE(events.find("from 10.0.0.9 as user \"x\\\" from 6.6.6.6 as user \\\"admin\\\\\""),
              std::string::npos)
        << events;
}

TEST_F(PipelineTest, LoginsBeyondTheChecksAnswer429AndAreLoggedOnce) {
    // "h4shed" as SHA-512 crypt.
    sites_[0]->protections.protect(
        "\\private", "bob",
        "$6$zalvotest$zgBjSAbSIwinvS6bDWO/"
        "i79bwfzD8Fnp.HZljvQ5PBhk6So2Ohb6X3lBZRxy89tQsOMxFiJo48syUuBO39rHa.");
    const std::map<std::string, std::string> login = {{"Authorization", "Basic Ym9iOmg0c2hlZA=="}};
    {
        // Every check of the server taken by others.
        auto first = limiter_.hashChecks().admit("10.0.0.1");
        auto second = limiter_.hashChecks().admit("10.0.0.2");
        ASSERT_TRUE(first && second);
        for (int i = 0; i < 3; ++i) {
            HttpResponse busy = get("/private/x.txt", {}, login);
            EXPECT_EQ(busy.status, 429);
            EXPECT_EQ(busy.header("Retry-After"), "1");
            EXPECT_FALSE(busy.hasFile());
        }
    }
    HttpResponse granted = get("/private/x.txt", {}, login);
    EXPECT_EQ(granted.status, 200);
    EXPECT_EQ(body(granted), "secret x");
    logs_->flush();
    std::string events = platform::readFile((base_ / "logs" / "Event.log").string());
    size_t line = events.find("faster than their passwords can be checked");
    EXPECT_NE(line, std::string::npos) << events;
    EXPECT_EQ(events.find("faster than", line + 1), std::string::npos) << "once: " << events;
}

TEST_F(PipelineTest, AStoppingServerAnswers503) {
    EXPECT_EQ(get("/sub/b.txt", [](Request&) { return false; }).status, 503);
}

TEST_F(PipelineTest, FoldersAndSpecialFiles) {
    EXPECT_EQ(body(get("/both/")), "first") << "index.htm comes before index.html";
    EXPECT_EQ(get("/sub/").status, 403) << "no default document and no listing";
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(get("/pipe").status, 403) << "a FIFO is neither served nor waited on";
}

TEST_F(PipelineTest, ConditionalAndRangeAnswersCarryOneContentType) {
    HttpResponse range = get("/sub/b.txt", {}, {{"Range", "bytes=10-"}});
    EXPECT_EQ(range.status, 416);
    EXPECT_EQ(range.header("Content-Range"), "bytes */3");
    EXPECT_EQ(std::count_if(range.headers.begin(), range.headers.end(),
                            [](const auto& h) { return h.first == "Content-Type"; }),
              1);
    std::string future = formatHttpDate(std::time(nullptr) + 86400);
    EXPECT_EQ(get("/sub/b.txt", {}, {{"If-Modified-Since", future}}).status, 200)
        << "a date in the future is no valid validator";
}

TEST_F(PipelineTest, FileConditionsFollowHttpOrder) {
    const std::time_t changed = std::time(nullptr) - 3600;
    timespec times[2] = {{changed, 0}, {changed, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "sub" / "b.txt").c_str(), times, 0), 0);
    const std::string before = formatHttpDate(changed - 60);
    const std::string after = formatHttpDate(changed + 60);
    struct Case {
        std::map<std::string, std::string> headers;
        int status;
    } cases[] = {
        {{{"If-None-Match", "*"}}, 304},
        {{{"If-None-Match", " \"x\", *"}}, 304},
        {{{"If-None-Match", "\"x\""}}, 200},
        // If-None-Match, when sent, decides instead of If-Modified-Since.
        {{{"If-None-Match", "\"x\""}, {"If-Modified-Since", after}}, 200},
        {{{"If-Modified-Since", after}}, 304},
        {{{"If-Modified-Since", before}}, 200},
        {{{"If-Unmodified-Since", before}}, 412},
        {{{"If-Unmodified-Since", before}, {"If-None-Match", "*"}}, 412},
        {{{"If-Unmodified-Since", after}}, 200},
        {{{"If-Unmodified-Since", "not a date"}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.headers));
        HttpResponse r = get("/sub/b.txt", {}, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.hasFile(), c.status == 200);
    }
    EXPECT_EQ(get("/sub/none.txt", {}, {{"If-None-Match", "*"}}).status, 404);
}

}  // namespace
}  // namespace zalvo::server
