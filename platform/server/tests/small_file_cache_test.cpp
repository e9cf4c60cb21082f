// Small files kept in memory by the pipeline: served from memory while unchanged, read afresh
// (or refused) once they change on disk, and kept within their bounds.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/pipeline.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "response_body.h"

namespace zalvo::server {
namespace {

namespace fs = std::filesystem;

// Waits until the kernel's coarse clock, which stamps file changes, has passed the file's
// change time, so that a later change cannot carry the same time (a few milliseconds).
void settle(const fs::path& path) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    for (int i = 0; i < 1000; ++i) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the clock did not pass the change time of " << path;
}

size_t openDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class SmallFileCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = base_ / "root";
        outside_ = base_ / "outside";
        fs::create_directories(root_);
        fs::create_directories(outside_);
        SiteConfig config;
        config.name = "Main";
        config.root = root_.string();
        config.listing = false;
        sites_.push_back(std::make_unique<Site>(config));
        logs_ = std::make_unique<Logs>((base_ / "logs").string());
        use(SmallFileLimits{});
    }
    void use(SmallFileLimits limits) {
        limits.settle = limits.settleWholeSeconds = std::chrono::nanoseconds(0);
        pipeline_ = std::make_unique<Pipeline>(sites_, limiter_, credentials_, *logs_,
                                               MimeTypes::instance(), limits);
    }
    void write(const std::string& name, const std::string& bytes) {
        fs::create_directories((root_ / name).parent_path());
        platform::writeFileAtomic((root_ / name).string(), bytes, 0644);
        settle(root_ / name);
    }
    HttpResponse get(const std::string& path, std::string range = {}) {
        HttpRequest request;
        request.target = path;
        request.source = "10.0.0.9";
        request.header = [range](std::string_view name) {
            return name == "Range" ? range : std::string();
        };
        return pipeline_->handle(request, {});
    }
    static std::string body(const HttpResponse& r) { return test_support::responseBody(r); }

    platform::testing::ScratchFolder scratch_{"zalvo-small-files"};
    fs::path base_ = scratch_.path();
    fs::path root_;
    fs::path outside_;
    std::vector<std::unique_ptr<Site>> sites_;
    LoginLimiter limiter_;
    CredentialCache credentials_;
    std::unique_ptr<Logs> logs_;
    std::unique_ptr<Pipeline> pipeline_;
};

TEST_F(SmallFileCacheTest, AKeptFileIsNeverServedOnceItChanged) {
    const bool root = ::geteuid() == 0;  // reads whatever the permissions say
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> change;
        int status;
        const char* body;
    } cases[] = {
        {"written in place",
         [](const fs::path& folder) {
             int fd = ::open((folder / "page.txt").c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "two!", 4, 0), 4);
             ::close(fd);
         },
         200, "two!"},
        {"renamed over",
         [](const fs::path& folder) {
             platform::writeFileAtomic((folder / "page.txt").string(), "two!", 0644);
         },
         200, "two!"},
        {"removed", [](const fs::path& folder) { fs::remove(folder / "page.txt"); }, 404, nullptr},
        {"made unreadable",
         [](const fs::path& folder) { fs::permissions(folder / "page.txt", fs::perms::none); },
         root ? 200 : 403, root ? "one!" : nullptr},
        {"replaced by a link out of the site",
         [this](const fs::path& folder) {
             fs::rename(folder / "page.txt", outside_ / "moved.txt");
             fs::create_symlink(outside_ / "moved.txt", folder / "page.txt");
         },
         403, nullptr},
        {"its folder replaced by a link out of the site",
         [this](const fs::path& folder) {
             fs::rename(folder, outside_ / folder.filename());
             fs::create_symlink(outside_ / folder.filename(), folder);
         },
         403, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = "case" + std::to_string(n++);
        write(folder + "/page.txt", "one!");
        std::string url = "/" + folder + "/page.txt";
        HttpResponse first = get(url);
        HttpResponse again = get(url);
        ASSERT_TRUE(first.bytes && again.bytes);
        EXPECT_EQ(first.bytes.get(), again.bytes.get()) << "the second answer is the kept copy";
        EXPECT_EQ(body(again), "one!");

        c.change(root_ / folder);
        HttpResponse after = get(url);
        EXPECT_EQ(after.status, c.status);
        if (c.body) {
            EXPECT_EQ(body(after), c.body);
        }
        EXPECT_NE(after.bytes.get(), first.bytes.get()) << "the kept copy is not used";
    }
}

TEST_F(SmallFileCacheTest, AKeptDefaultDocumentYieldsToOneLookedForBeforeIt) {
    write("docs/index.html", "second");
    HttpResponse first = get("/docs/");
    EXPECT_EQ(body(first), "second");
    HttpResponse again = get("/docs/");
    ASSERT_TRUE(again.bytes);
    EXPECT_EQ(again.bytes.get(), first.bytes.get());

    write("docs/index.htm", "first");
    EXPECT_EQ(body(get("/docs/")), "first");
    EXPECT_EQ(body(get("/docs/")), "first") << "both kept now";
    fs::remove(root_ / "docs" / "index.htm");
    EXPECT_EQ(body(get("/docs/")), "second");
    fs::remove(root_ / "docs" / "index.html");
    EXPECT_EQ(get("/docs/").status, 403) << "no document left, and no listing";
}

TEST_F(SmallFileCacheTest, RangesAndConditionsApplyToTheKeptBytes) {
    write("page.txt", "abcdef");
    ASSERT_TRUE(get("/page.txt").bytes);
    HttpResponse part = get("/page.txt", "bytes=1-3");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(body(part), "bcd");
    EXPECT_EQ(part.header("Content-Range"), "bytes 1-3/6");
    EXPECT_EQ(get("/page.txt", "bytes=9-").status, 416);
}

TEST_F(SmallFileCacheTest, KeepsWithinItsBoundsAndHoldsNoDescriptors) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        write(name, "four");
    }
    write("big.txt", "nine byte");
    // Each kept file counts its bytes and its path twice (no folders lie between).
    const size_t cost = 4 + 2 * (root_ / "a.txt").string().size();
    struct Case {
        size_t entries, totalBytes;
        size_t keptEntries, keptBytes;
    } cases[] = {
        {3, 100 * cost, 3, 3 * cost},            // bounded by the entries
        {10, 2 * cost + cost / 2, 2, 2 * cost},  // bounded by the bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        SmallFileLimits limits;
        limits.entries = c.entries;
        limits.fileBytes = 8;
        limits.totalBytes = c.totalBytes;
        use(limits);
        size_t descriptors = openDescriptors();
        std::vector<std::shared_ptr<const std::string>> copies;
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            HttpResponse r = get(std::string("/") + name);
            EXPECT_EQ(body(r), "four");
            copies.push_back(r.bytes);
        }
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(pipeline_->smallFiles().entries(), c.keptEntries);
        EXPECT_EQ(pipeline_->smallFiles().bytes(), c.keptBytes);
        // The oldest went first; the newest is still kept.
        EXPECT_EQ(get("/d.txt").bytes, copies[3]);
        EXPECT_NE(get("/a.txt").bytes, copies[0]);

        HttpResponse big = get("/big.txt");
        EXPECT_EQ(body(big), "nine byte");
        EXPECT_FALSE(big.bytes) << "larger than one kept file may be";
    }
    use(keptFileLimits(0));
    HttpResponse none = get("/a.txt");
    EXPECT_EQ(body(none), "four");
    EXPECT_FALSE(none.bytes) << "a size of 0 keeps nothing";
}

}  // namespace
}  // namespace zalvo::server
