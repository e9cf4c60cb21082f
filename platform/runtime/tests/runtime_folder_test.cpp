#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/testing.h"

namespace fs = std::filesystem;

namespace {

// Runs with TMPDIR in a scratch folder and XDG_RUNTIME_DIR unset; both are put back after.
class RuntimeFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto& [name, value] : saved) {
            if (const char* now = std::getenv(name.c_str())) {
                value = now;
            }
        }
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    static std::string environment() {
        const char* value = std::getenv("XDG_RUNTIME_DIR");
        return value ? value : "";
    }
    // True when `path` is a folder itself (no link), of this user, with mode 0700.
    static bool isPrivate(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
               info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
    }

    std::pair<std::string, std::optional<std::string>> saved[2] = {{"TMPDIR", {}},
                                                                   {"XDG_RUNTIME_DIR", {}}};
    platform::testing::ScratchFolder scratch{"zalvo-runtime-folder"};
    std::string tmp = scratch.path().string();
    std::string usual = tmp + "/zalvo-runtime-" + std::to_string(::getuid());
};

TEST_F(RuntimeFolder, WithoutOneAPrivateFolderIsMadeAndTakenAgainNextTime) {
    EXPECT_EQ(platform::ensureRuntimeFolder(), usual);
    EXPECT_EQ(environment(), usual);
    EXPECT_TRUE(isPrivate(usual));

    // A later start takes the same folder, and a mode widened meanwhile is narrowed again.
    fs::permissions(usual, fs::perms::all);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::ensureRuntimeFolder(), usual);
    EXPECT_TRUE(isPrivate(usual));
}

TEST_F(RuntimeFolder, ANameHeldByALinkAFileOrAnotherUsersFolderIsNeverUsed) {
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    enum Holder { Link, File, OtherUser };
    for (Holder holder : {Link, File, OtherUser}) {
        SCOPED_TRACE(holder == Link ? "a link to a folder" : holder == File ? "a file" : "other");
        fs::remove_all(usual);
        if (holder == Link) {
            fs::create_directory_symlink(elsewhere, usual);
        } else if (holder == File) {
            scratch.write(fs::path(usual).filename(), "");
        } else {
            if (::geteuid() != 0) {
                continue;  // only the superuser can give a folder to another user
            }
            fs::create_directory(usual);
            fs::permissions(usual, fs::perms::owner_all);
            ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        const std::string made = platform::ensureRuntimeFolder();
        ASSERT_NE(made, "");
        EXPECT_NE(made, usual);
        EXPECT_EQ(made.rfind(usual + "-", 0), 0u) << made;
        EXPECT_TRUE(isPrivate(made)) << made;
        EXPECT_EQ(environment(), made);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
}

TEST_F(RuntimeFolder, OneThatIsSetStaysAsItIs) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(platform::ensureRuntimeFolder(), "/run/user/4242");
    EXPECT_EQ(environment(), "/run/user/4242");
    EXPECT_FALSE(fs::exists(usual));
}

}  // namespace
