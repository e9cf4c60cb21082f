// Uploads: the names a file may take, and receiving files into a folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/listing.h"
#include "core/upload.h"
#include "platform/testing.h"

namespace zalvo::server {
namespace {

namespace fs = std::filesystem;

TEST(UploadNames, RefusesWhatCouldLeaveTheFolderOrHideInIt) {
    const std::pair<std::string, bool> cases[] = {
        {"report.pdf", true},
        {"caf\xC3\xA9 menu.txt", true},
        {".profile", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"..\\x", false},
        {"a..b", false},
        {std::string("a\0b", 3), false},
        {"line\nbreak", false},
        {"tab\there", false},
        {"del\x7F", false},
        {"c1\xC2\x85", false},
        {"bad\xFF", false},
        {std::string(256, 'x'), false},
        {std::string(255, 'x'), true},
        {"zalvo.XML", false},
        {"Tovrek.xml", false},
        {"PageStyles.xml", false},
        {std::string(kUploadTempPrefix) + "abc", false},
    };
    for (const auto& [name, ok] : cases) {
        std::string why;
        EXPECT_EQ(isUploadName(name, &why), ok) << name;
        EXPECT_EQ(why.empty(), ok) << name;
    }
}

class UploadFolder : public ::testing::Test {
  protected:
    std::unique_ptr<UploadReceiver> receiver(uint64_t maxBytes = 1 << 20, unsigned maxFiles = 10) {
        int fd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ++*counter_;
        return std::make_unique<UploadReceiver>(UniqueFd(fd), "\\in\\", maxBytes, maxFiles,
                                                counter_);
    }
    std::string read(const std::string& name) {
        std::ifstream in(fs::path(folder_.path()) / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> files() {
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(folder_.path())) {
            list.push_back(e.path().filename().string());
        }
        std::sort(list.begin(), list.end());
        return list;
    }
    platform::testing::ScratchFolder folder_{"zalvo-upload"};
    std::shared_ptr<std::atomic<unsigned>> counter_ = std::make_shared<std::atomic<unsigned>>(0);
};

TEST_F(UploadFolder, FilesTakeTheirNamesOnlyWhenWholeAndNeverReplaceUnasked) {
    std::ofstream(fs::path(folder_.path()) / "old.txt") << "old";
    auto upload = receiver();
    ASSERT_TRUE(upload->beginFile("new.txt"));
    ASSERT_TRUE(upload->fileData("hello ", 6));
    // While it arrives, only a temporary name is there, and no listing shows it.
    ASSERT_EQ(files().size(), 2u);
    EXPECT_TRUE(files()[0].starts_with(kUploadTempPrefix)) << files()[0];
    EXPECT_TRUE(readFolder(folder_.path()).size() == 1);
    ASSERT_TRUE(upload->fileData("world", 5));
    ASSERT_TRUE(upload->beginFile("old.txt"));
    ASSERT_TRUE(upload->fileData("replacement", 11));
    ASSERT_TRUE(upload->endFile());
    auto outcomes = upload->commit();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].saved);
    EXPECT_EQ(outcomes[0].size, 11u);
    EXPECT_FALSE(outcomes[1].saved) << "an existing file is not replaced unasked";
    upload.reset();
    EXPECT_EQ(files(), (std::vector<std::string>{"new.txt", "old.txt"})) << "no temporary left";
    EXPECT_EQ(read("new.txt"), "hello world");
    EXPECT_EQ(read("old.txt"), "old");
    EXPECT_EQ(counter_->load(), 0u);

    auto replacing = receiver();
    ASSERT_TRUE(replacing->beginFile("old.txt"));
    ASSERT_TRUE(replacing->fileData("new", 3));
    replacing->field("overwrite", "1");
    ASSERT_TRUE(replacing->endFile());
    EXPECT_TRUE(replacing->commit()[0].saved);
    EXPECT_EQ(read("old.txt"), "new");
}

TEST_F(UploadFolder, ARefusedOrUnfinishedUploadLeavesNothing) {
    {
        auto upload = receiver();
        ASSERT_TRUE(upload->beginFile("cut.txt"));
        ASSERT_TRUE(upload->fileData("part", 4));
        // The connection ends here: the receiver goes without a commit.
    }
    EXPECT_TRUE(files().empty());
    {
        auto upload = receiver(100);
        ASSERT_TRUE(upload->beginFile("big.bin"));
        EXPECT_TRUE(upload->countBody(100));
        EXPECT_FALSE(upload->countBody(1));
        EXPECT_EQ(upload->status(), 413);
        EXPECT_FALSE(upload->beginFile("next.bin"));
    }
    EXPECT_TRUE(files().empty());
    {
        auto upload = receiver(1 << 20, 1);
        ASSERT_TRUE(upload->beginFile("one"));
        EXPECT_FALSE(upload->beginFile("two"));
        EXPECT_EQ(upload->status(), 413);
    }
    {
        auto upload = receiver();
        EXPECT_FALSE(upload->beginFile("../escape"));
        EXPECT_EQ(upload->status(), 400);
    }
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(fs::exists(fs::path(folder_.path()).parent_path() / "escape"));
}

}  // namespace
}  // namespace zalvo::server
