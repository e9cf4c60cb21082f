// The password's stored form: salted crypt(3) hashes, told apart from clear passwords.

#include "password.h"

#include <gtest/gtest.h>

#include "platform/testing.h"

namespace {

using tovrek::hashPassword;
using tovrek::isPasswordHash;
using tovrek::passwordMatches;
using tovrek::storedPassword;

TEST(Password, AHashIsSaltedChecksTheRightPasswordOnlyAndNeverHoldsIt) {
    const std::string hash = hashPassword("tamberil");
    EXPECT_TRUE(isPasswordHash(hash)) << hash;
    EXPECT_EQ(hash.find("tamberil"), std::string::npos) << hash;
    EXPECT_NE(hashPassword("tamberil"), hash) << "every hash has a salt of its own";

    EXPECT_TRUE(passwordMatches("tamberil", hash));
    for (const char* wrong : {"", "Tamberil", "tamberil ", "tamberi", "tamberil\n"}) {
        EXPECT_FALSE(passwordMatches(wrong, hash)) << "[" << wrong << "]";
    }
    // An empty password is a password like any other.
    EXPECT_TRUE(passwordMatches("", hashPassword("")));
}

TEST(Password, OnlyWholeHashesOfAKnownMethodAreTakenForHashes) {
    const std::string hash = hashPassword("secret");
    const std::string prefix = hash.substr(0, hash.rfind('$') + 1);
    struct Case {
        std::string text;
        bool isHash;
    };
    const Case cases[] = {
        {hash, true},
        {"tamberil", false},
        {"", false},
        {"$", false},
        {"$$$", false},
        {prefix, false},                             // the method and salt without the hash
        {hash.substr(0, hash.size() - 1), false},    // cut short
        {hash + "x", false},                         // too long
        {"$nosuch$abcdefgh$ijklmnop", false},        // no such method
        {"ab01FAX.bQRSU", false},                    // old methods without "$" count as clear
        {std::string("$y$") + '\0' + "abc", false},  // NUL
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPasswordHash(c.text), c.isHash) << "[" << c.text << "]";
    }
}

TEST(Password, TheStoredFormIsAHashOfAClearPasswordAndAHashUnchanged) {
    const std::string hash = hashPassword("secret");
    EXPECT_EQ(storedPassword(hash), hash);

    const std::string fromClear = storedPassword("tamberil");
    EXPECT_TRUE(isPasswordHash(fromClear));
    EXPECT_TRUE(passwordMatches("tamberil", fromClear));

    // A stored clear password (an older file) still checks.
    EXPECT_TRUE(passwordMatches("tamberil", "tamberil"));
    EXPECT_FALSE(passwordMatches("tamberi", "tamberil"));

    EXPECT_EQ(platform::testing::errorOf([] { hashPassword(std::string("a\0b", 3)); }), 5);
}

}  // namespace
