#include "core/auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/server.h"

namespace zalvo::server {
namespace {

TEST(ConstantTimeEquals, ComparesWholeTexts) {
    EXPECT_TRUE(constantTimeEquals("s3cret", "s3cret"));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("s3cret", "s3creT"));
    EXPECT_FALSE(constantTimeEquals("s3cret", "s3cre"));
    EXPECT_FALSE(constantTimeEquals("s3cre", "s3cret"));
    EXPECT_FALSE(constantTimeEquals("", "x"));
    EXPECT_FALSE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(ParseAuthorization, ReadsBasicCredentials) {
    using Kind = AuthorizationHeader::Kind;
    struct Case {
        const char* header;
        Kind kind;
        const char* user;
        const char* password;
    } cases[] = {
        {"Basic YWxpY2U6czNjcmV0", Kind::Basic, "alice", "s3cret"},
        {"basic  YWxpY2U6czNjcmV0 ", Kind::Basic, "alice", "s3cret"},
        {"Basic YWxpY2U6YTpiOmM=", Kind::Basic, "alice", "a:b:c"},  // first ":" splits
        {"Basic OnB3", Kind::Basic, "", "pw"},
        {"", Kind::None, "", ""},
        {"Bearer abc", Kind::None, "", ""},
        {"Basic", Kind::None, "", ""},
        {"Basic ", Kind::Malformed, "", ""},
        {"Basic !!!!", Kind::Malformed, "", ""},
        {"Basic YWxpY2U=", Kind::Malformed, "", ""},                      // "alice": no ":"
        {"Basic ZGVtbzpkZW1vLWZpbGVzAGp1bms=", Kind::Malformed, "", ""},  // NUL in the password
        {"Basic ZGUAbW86eA==", Kind::Malformed, "", ""},                  // NUL in the user
    };
    for (const auto& c : cases) {
        AuthorizationHeader h = parseAuthorization(c.header);
        EXPECT_EQ(h.kind, c.kind) << c.header;
        EXPECT_EQ(h.credentials.user, c.user) << c.header;
        EXPECT_EQ(h.credentials.password, c.password) << c.header;
    }
}

TEST(ProtectionTable, CoversEverythingUnderAPathSegmentBySegment) {
    ProtectionTable table;
    table.protect("\\Private", "alice", "one");
    table.protect("/private/deeper/", "bob", "two");
    struct Case {
        const char* resource;
        const char* user;  // nullptr: open
    } cases[] = {
        {"\\Private", "alice"},
        {"\\Private\\", "alice"},
        {"\\PRIVATE\\a.txt", "alice"},
        {"\\private\\deeper", "bob"},
        {"\\Private\\Deeper\\x", "bob"},
        {"\\Privatex", nullptr},
        {"\\", nullptr},
        {"\\public\\Private\\x", nullptr},
    };
    for (const auto& c : cases) {
        auto login = table.loginFor(c.resource);
        if (c.user) {
            ASSERT_TRUE(login) << c.resource;
            EXPECT_EQ(login->user, c.user) << c.resource;
        } else {
            EXPECT_FALSE(login) << c.resource;
        }
    }
    table.protect("\\", "root", "r");
    EXPECT_EQ(table.loginFor("\\anything")->user, "root");
    EXPECT_EQ(table.loginFor("\\private\\x")->user, "alice") << "the longest path wins";
    table.protect("\\private", "carol", "c");  // again: replaces the login
    EXPECT_EQ(table.loginFor("\\private\\x")->user, "carol");
    EXPECT_TRUE(table.unprotect("\\PRIVATE\\"));
    EXPECT_FALSE(table.unprotect("\\private"));
    EXPECT_EQ(table.loginFor("\\private\\x")->user, "root");
}

// "h4shed" as SHA-512 crypt.
constexpr const char* kSha512Hash =
    "$6$zalvotest$zgBjSAbSIwinvS6bDWO/"
    "i79bwfzD8Fnp.HZljvQ5PBhk6So2Ohb6X3lBZRxy89tQsOMxFiJo48syUuBO39rHa.";

std::string hashWithDefaultMethod(const std::string& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting), nullptr);
    crypt_data data{};
    return crypt_rn(password.c_str(), setting, &data, sizeof data);
}

TEST(PasswordMatches, TakesAClearPasswordOrAHash) {
    std::string strongest = hashWithDefaultMethod("tamberil");
    struct Case {
        std::string stored;
        std::string given;
        bool hash;
        bool matches;
    } cases[] = {
        {"s3cret", "s3cret", false, true},
        {"s3cret", "s3cre", false, false},
        {kSha512Hash, "h4shed", true, true},
        {kSha512Hash, "h4shee", true, false},
        {kSha512Hash, kSha512Hash, true, false},  // the hash itself is no password
        {kSha512Hash, std::string("h4shed\0junk", 11), true, false},
        {strongest, "tamberil", true, true},
        {strongest, "Tamberil", true, false},
        {"$money$", "$money$", false, true},  // a "$" alone makes no hash
        {"$6$", "$6$", false, true},
        {"", "", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPasswordHash(c.stored), c.hash) << c.stored;
        EXPECT_EQ(passwordMatches(c.given, c.stored), c.matches) << c.stored << " / " << c.given;
    }
}

class LimiterTest : public ::testing::Test {
  protected:
    int64_t now_ = 1000;
    LoginLimiter limiter_{[this] { return now_; }};
    CredentialCache cache_{[this] { return now_; }};
    ProtectionTable table_;
    void SetUp() override { table_.protect("\\", "alice", "s3cret"); }
    AuthOutcome attempt(const std::string& address, const char* header) {
        return checkAccess(table_, limiter_, &cache_, "\\x", address, header);
    }
    static constexpr const char* kRight = "Basic YWxpY2U6czNjcmV0";  // alice:s3cret
    static constexpr const char* kWrong = "Basic YWxpY2U6d3Jvbmc=";  // alice:wrong
};

TEST_F(LimiterTest, FiveFailuresWithinAMinuteBlockTheAddressForAMinute) {
    EXPECT_EQ(attempt("10.0.0.1", ""), AuthOutcome::Missing);
    EXPECT_EQ(attempt("10.0.0.1", kRight), AuthOutcome::Granted);
    for (int i = 0; i < LoginLimiter::kMaxFailures; ++i) {
        now_ += 10;
        EXPECT_EQ(attempt("10.0.0.1", kWrong), AuthOutcome::Failed) << i;
    }
    EXPECT_EQ(attempt("10.0.0.1", kRight), AuthOutcome::Blocked);
    EXPECT_EQ(attempt("10.0.0.1", ""), AuthOutcome::Blocked);
    EXPECT_EQ(attempt("10.0.0.2", kRight), AuthOutcome::Granted) << "other addresses go on";
    now_ += 59;
    EXPECT_EQ(attempt("10.0.0.1", kRight), AuthOutcome::Blocked);
    now_ += 1;
    EXPECT_EQ(attempt("10.0.0.1", kRight), AuthOutcome::Granted);
}

TEST_F(LimiterTest, OldFailuresAndMissingCredentialsDoNotCount) {
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(attempt("10.0.0.1", ""), AuthOutcome::Missing);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(attempt("10.0.0.1", kWrong), AuthOutcome::Failed) << i;
        now_ += 20;  // never five within one minute
    }
    EXPECT_EQ(attempt("10.0.0.1", "Basic !!"), AuthOutcome::Failed) << "malformed counts";
    EXPECT_EQ(attempt("10.0.0.1", kRight), AuthOutcome::Granted);
}

TEST_F(LimiterTest, LoginsVerifiedAgainstAHashAreRememberedForAFewMinutes) {
    table_.protect("\\h", "bob", kSha512Hash);
    auto tryLogin = [&](const char* header) {
        return checkAccess(table_, limiter_, &cache_, "\\h\\x", "10.0.0.1", header);
    };
    const char* right = "Basic Ym9iOmg0c2hlZA==";  // bob:h4shed
    const char* wrong = "Basic Ym9iOmg0c2hlZQ==";  // bob:h4shee
    Credentials stored{"bob", kSha512Hash};
    EXPECT_EQ(tryLogin(""), AuthOutcome::Missing);
    EXPECT_EQ(tryLogin(wrong), AuthOutcome::Failed);
    EXPECT_FALSE(cache_.remembered(stored, {"bob", "h4shee"})) << "a failure is not remembered";
    EXPECT_FALSE(cache_.remembered(stored, {"bob", "h4shed"}));
    EXPECT_EQ(tryLogin(right), AuthOutcome::Granted);
    EXPECT_TRUE(cache_.remembered(stored, {"bob", "h4shed"}));
    EXPECT_FALSE(cache_.remembered({"bob", "$6$other$x"}, {"bob", "h4shed"}))
        << "a new password forgets the old login";
    EXPECT_FALSE(cache_.remembered(stored, {"eve", "h4shed"}));

    now_ += CredentialCache::kLifetimeSeconds - 1;
    EXPECT_TRUE(cache_.remembered(stored, {"bob", "h4shed"}));
    now_ += 1;
    EXPECT_FALSE(cache_.remembered(stored, {"bob", "h4shed"})) << "expired";
    EXPECT_EQ(tryLogin(right), AuthOutcome::Granted) << "verified anew";
    EXPECT_TRUE(cache_.remembered(stored, {"bob", "h4shed"}));
}

// Room for every thread below to wait for its turn.
constexpr LoginCheckLimits kRoomForAll{2, 64, 60000};

TEST_F(LimiterTest, ParallelWrongLoginsGetNoMoreChecksThanFailuresAllow) {
    LoginLimiter roomy{[this] { return now_; }, kRoomForAll};
    table_.protect("\\h", "bob", kSha512Hash);  // a slow check: the race has time to show
    std::atomic<int> failed{0};
    std::atomic<int> blocked{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 48; ++i) {
        threads.emplace_back([&] {
            AuthOutcome o = checkAccess(table_, roomy, &cache_, "\\h\\x", "10.0.0.9",
                                        "Basic Ym9iOmg0c2hlZQ==");  // bob:h4shee
            (o == AuthOutcome::Failed ? failed : blocked) += 1;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failed, LoginLimiter::kMaxFailures);
    EXPECT_EQ(blocked, 48 - LoginLimiter::kMaxFailures);
    EXPECT_TRUE(roomy.isBlocked("10.0.0.9"));
}

TEST_F(LimiterTest, ParallelRightLoginsAreAllGranted) {
    // Many clients of one address (a browser's connections, a proxy) logging in at once
    // with the right password: none is refused for the checks running beside it.
    LoginLimiter roomy{[this] { return now_; }, kRoomForAll};
    table_.protect("\\h", "bob", kSha512Hash);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 48; ++i) {
        threads.emplace_back([&] {
            AuthOutcome o = checkAccess(table_, roomy, &cache_, "\\h\\x", "10.0.0.8",
                                        "Basic Ym9iOmg0c2hlZA==");  // bob:h4shed
            granted += o == AuthOutcome::Granted ? 1 : 0;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(granted, 48);
}

// A verification that waits until the test lets it finish, counting those under way.
class Gate {
  public:
    bool verify(std::string_view given, const std::string& stored) {
        std::unique_lock lock(mutex_);
        ++entered_;
        maxRunning_ = std::max(maxRunning_, ++running_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --running_;
        return passwordMatches(given, stored);
    }
    void open(bool open = true) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    void awaitEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    int maxRunning() {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }
    HashCheckPool::Verify function() {
        return [this](std::string_view g, const std::string& s) { return verify(g, s); };
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    int running_ = 0;
    int maxRunning_ = 0;
};

TEST(HashCheckPool, RunsFewChecksAtOnceLetsAFewWaitAndRefusesTheRest) {
    Gate gate;
    HashCheckPool pool({2, 1, 60000}, gate.function());
    auto check = [&](const std::string& address) -> std::optional<bool> {
        auto turn = pool.admit(address);
        if (!turn) {
            return std::nullopt;
        }
        return pool.verify(*turn, "h4shed", kSha512Hash);
    };
    auto a = std::async(std::launch::async, check, "10.0.0.1");
    auto b = std::async(std::launch::async, check, "10.0.0.2");
    gate.awaitEntered(2);
    auto c = std::async(std::launch::async, check, "10.0.0.3");
    while (pool.waiting() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(check("10.0.0.4"), std::nullopt) << "no room to wait: refused at once";
    gate.open();
    EXPECT_EQ(a.get(), true);
    EXPECT_EQ(b.get(), true);
    EXPECT_EQ(c.get(), true) << "the waiting login got its turn";
    EXPECT_EQ(gate.maxRunning(), 2);
}

TEST(HashCheckPool, AWaitEndsAtItsLimitAndAThreadThatJustCheckedLetsOthersGoFirst) {
    Gate gate;
    HashCheckPool pool({1, 4, 30}, gate.function());
    std::promise<void> holding;
    auto holder = std::async(std::launch::async, [&] {
        auto turn = pool.admit("10.0.0.1");
        holding.set_value();
        return turn && pool.verify(*turn, "h4shed", kSha512Hash);
    });
    holding.get_future().wait();
    gate.awaitEntered(1);
    EXPECT_FALSE(pool.admit("10.0.0.2")) << "waited 30 ms for the only check, then refused";
    gate.open();
    EXPECT_TRUE(holder.get());

    // A thread whose check took 200 ms, while another thread's check is under way: no turn,
    // though one is free; with the checks idle, or after as long again, it gets one.
    HashCheckPool slow({2, 4, 60000}, [&](std::string_view g, const std::string& s) {
        if (g == "slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return false;
        }
        return gate.verify(g, s);
    });
    auto slowCheck = [&] {
        auto turn = slow.admit("10.0.0.1");
        ASSERT_TRUE(turn);
        EXPECT_FALSE(slow.verify(*turn, "slow", kSha512Hash));
    };
    gate.open(false);
    slowCheck();
    auto other = std::async(std::launch::async, [&] {
        auto turn = slow.admit("10.0.0.3");
        return turn && slow.verify(*turn, "h4shed", kSha512Hash);
    });
    gate.awaitEntered(2);
    EXPECT_FALSE(slow.admit("10.0.0.4")) << "paused while another check runs";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(slow.admit("10.0.0.4")) << "the pause is over";
    gate.open();
    EXPECT_TRUE(other.get());
    slowCheck();
    EXPECT_TRUE(slow.admit("10.0.0.2")) << "nobody else wants a check: no pause";
}

TEST(HashCheckPool, CachedLoginsAreGrantedWhileEveryCheckIsTaken) {
    Gate gate;
    int64_t now = 1000;
    LoginLimiter limiter([&] { return now; }, {1, 0, 0}, gate.function());
    CredentialCache cache([&] { return now; });
    ProtectionTable table;
    table.protect("\\", "bob", kSha512Hash);
    auto attempt = [&](const char* address, const char* header) {
        return checkAccess(table, limiter, &cache, "\\x", address, header);
    };
    const char* right = "Basic Ym9iOmg0c2hlZA==";  // bob:h4shed
    const char* wrong = "Basic Ym9iOmg0c2hlZQ==";  // bob:h4shee
    gate.open();
    ASSERT_EQ(attempt("10.0.0.1", right), AuthOutcome::Granted);
    gate.open(false);

    auto flood = std::async(std::launch::async, attempt, "10.0.0.2", wrong);
    gate.awaitEntered(2);
    // Run where a hold-up shows as a failure rather than a test that never ends.
    auto cached = std::async(std::launch::async, attempt, "10.0.0.3", right);
    ASSERT_EQ(cached.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(cached.get(), AuthOutcome::Granted);
    for (int i = 0; i < 2 * LoginLimiter::kMaxFailures; ++i) {
        EXPECT_EQ(attempt("10.0.0.4", "Basic Ym9iOm5ldw=="), AuthOutcome::Busy);  // bob:new
    }
    EXPECT_FALSE(limiter.isBlocked("10.0.0.4")) << "a refused login is not a failed one";
    EXPECT_EQ(attempt("10.0.0.4", ""), AuthOutcome::Missing);
    gate.open();
    EXPECT_EQ(flood.get(), AuthOutcome::Failed);
    EXPECT_EQ(attempt("10.0.0.4", "Basic Ym9iOm5ldw=="), AuthOutcome::Failed);
}

TEST(ExposesPasswords, WhenOtherComputersCanConnectWithoutTls) {
    SiteConfig site;
    site.bind = "127.0.0.1";
    EXPECT_FALSE(Server::exposesPasswords(site));
    site.bind = "0.0.0.0";
    EXPECT_TRUE(Server::exposesPasswords(site));
    site.bind = "::";
    EXPECT_TRUE(Server::exposesPasswords(site));
    site.certificate = "/c.pem";
    site.key = "/k.pem";
    EXPECT_FALSE(Server::exposesPasswords(site));
}

}  // namespace
}  // namespace zalvo::server
