#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/testing.h"

namespace fs = std::filesystem;
using platform::testing::errorOf;

namespace {

class Files : public ::testing::Test {
  protected:
    int entries() const {
        return static_cast<int>(
            std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    platform::testing::ScratchFolder scratch{"zalvo-files"};
    fs::path dir = scratch.path();
};

TEST_F(Files, WriteAndReadBytesExactly) {
    std::string path = dir / "a.xml";
    std::string bytes("\xef\xbb\xbf<R>\r\n\0</R>", 12);
    platform::writeFileAtomic(path, bytes);
    EXPECT_EQ(platform::readFile(path), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1);
}

TEST_F(Files, ReplacingKeepsPermissions) {
    std::string path = dir / "a.xml";
    platform::writeFileAtomic(path, "old", 0644);
    ::chmod(path.c_str(), 0640);
    platform::writeFileAtomic(path, "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(platform::readFile(path), "new");
}

TEST_F(Files, FailuresRaiseNumberedErrorsAndLeaveNothing) {
    EXPECT_EQ(errorOf([&] { platform::readFile(dir / "missing"); }), platform::err::FileNotFound);
    EXPECT_EQ(errorOf([&] { platform::writeFileAtomic(dir / "no" / "a.xml", "x"); }),
              platform::err::PathNotFound);
    // A folder in the way of the target: the target stays a folder, no temporary is left.
    fs::create_directory(dir / "sub");
    EXPECT_NE(errorOf([&] { platform::writeFileAtomic(dir / "sub", "x"); }), 0);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(entries(), 1);
}

TEST_F(Files, OwnFolderOfThisExecutable) {
    std::string folder = PLATFORM_OWN_FOLDER();
    EXPECT_EQ(folder, fs::canonical("/proc/self/exe").parent_path().string());
    EXPECT_EQ(platform::joinPath(folder, "x"), folder + "/x");
    EXPECT_EQ(platform::joinPath("a/", "x"), "a/x");
}

}  // namespace
