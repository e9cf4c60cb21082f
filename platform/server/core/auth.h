#pragma once
// Protected paths: HTTP Basic authentication, credentials compared in constant time, a
// limit on failed logins per address, a budget for the password-hash checks of all
// addresses, and a short memory of the logins verified against password hashes.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config.h"

struct hmac_sha256_ctx;

namespace zalvo::server {

// True when a and b are equal; the time taken depends on their lengths only.
bool constantTimeEquals(std::string_view a, std::string_view b);

struct Credentials {
    std::string user;
    std::string password;  // given: clear; protected: clear or a crypt(3) hash
};

// True when a stored password is a crypt(3) hash ("$id$..." in a form the library knows)
// rather than a clear password.
bool isPasswordHash(std::string_view stored);
// True when `given` is the password `stored` stands for: a clear password compared in
// constant time, a hash by hashing `given` with its settings (deliberately slow).
bool passwordMatches(std::string_view given, const std::string& stored);

// The logins lately verified against a hash, so that a protected request costs about what
// an unprotected one does after the first. An entry is a keyed hash (HMAC-SHA256, with a key
// made when the cache is) of the stored login and the password given, never the password
// itself, and lasts a few minutes. Thread-safe.
class CredentialCache {
  public:
    static constexpr int64_t kLifetimeSeconds = 300;
    static constexpr size_t kCapacity = 4096;

    explicit CredentialCache(std::function<int64_t()> clock = {});
    ~CredentialCache();
    CredentialCache(const CredentialCache&) = delete;
    CredentialCache& operator=(const CredentialCache&) = delete;
    bool remembered(const Credentials& stored, const Credentials& given) const;
    void remember(const Credentials& stored, const Credentials& given);

  private:
    using Digest = std::array<unsigned char, 32>;
    Digest digest(const Credentials& stored, const Credentials& given) const;
    std::function<int64_t()> clock_;
    // The keyed state, made once: each digest starts from a copy of it.
    std::unique_ptr<hmac_sha256_ctx> keyed_;
    mutable std::shared_mutex mutex_;
    std::map<Digest, int64_t> expiries_;
};

// What an Authorization header holds.
struct AuthorizationHeader {
    enum class Kind { None, Basic, Malformed } kind = Kind::None;
    Credentials credentials;
};
// "Basic " + base64(user ":" password); no header or another scheme is None, a Basic
// header that does not decode to "user:password", or holds NUL, is Malformed.
AuthorizationHeader parseAuthorization(std::string_view header);

// The logins required under paths of one site. Thread-safe.
class ProtectionTable {
  public:
    // `path` in resource form ("\" or "/" separators, leading separator optional); "\" is
    // the whole site. Protecting a path again replaces its login.
    void protect(const std::string& path, const std::string& user, const std::string& password);
    // False when the path was not protected.
    bool unprotect(const std::string& path);
    bool empty() const;

    // The login for a resource: the protected path that holds it, the longest one where
    // several do. Paths compare ignoring case, segment by segment.
    std::optional<Credentials> loginFor(std::string_view resource) const;

  private:
    struct Entry {
        std::string upperPath;  // "\" or "\A\B\" with a trailing "\"
        Credentials login;
    };
    static std::string key(std::string_view path);
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Password-hash checks, bounded for the whole server: a hash costs tens of milliseconds of a
// core (and, for the strongest methods, megabytes), so a flood of wrong logins from many
// addresses must not take the HTTP threads that serve everyone else. At most `checks` run at
// once, each on a thread of this pool (at a lower priority than the HTTP threads); a login
// finding them busy waits up to `waitMs` among at most `waiting` others, and is otherwise
// refused at once (the caller answers 429). The checks of one address run one at a time,
// so parallel wrong logins get no more checks than failures allowed. A thread that has just
// checked a login lets the others go first: while other logins want a check, it checks no
// other for as long as its last one took, so a thread spends at most half its time on
// logins and its other connections are served in between. Thread-safe.
class HashCheckPool {
  public:
    using Verify = std::function<bool(std::string_view given, const std::string& stored)>;

    // `verify` is passwordMatches unless a test gives another.
    explicit HashCheckPool(LoginCheckLimits limits = {}, Verify verify = {});
    ~HashCheckPool();
    HashCheckPool(const HashCheckPool&) = delete;
    HashCheckPool& operator=(const HashCheckPool&) = delete;

    // The right to check one login of an address; given back when it is destroyed.
    class Turn {
      public:
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

      private:
        friend class HashCheckPool;
        Turn(HashCheckPool* pool, std::string address, std::chrono::steady_clock::time_point since)
            : pool_(pool), address_(std::move(address)), since_(since) {}
        HashCheckPool* pool_;
        std::string address_;
        std::chrono::steady_clock::time_point since_;
    };

    // A turn for `address`, waiting as the limits allow; none when the checks are busy.
    std::optional<Turn> admit(const std::string& address);
    // Checks `given` against `stored` on a thread of the pool and waits for the answer.
    bool verify(const Turn& turn, std::string_view given, const std::string& stored);
    // True at most once a minute, when a refusal is worth a line in the event log.
    bool refusalToLog();

    // Logins waiting for a check now.
    size_t waiting();

  private:
    struct Waiter {
        std::string address;
    };
    using Clock = std::chrono::steady_clock;
    bool mayStart(const std::string& address) const;
    void release(const std::string& address, Clock::time_point since);
    void work();

    LoginCheckLimits limits_;
    Verify verify_;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned running_ = 0;
    std::set<std::string> addresses_;  // those with a check under way
    std::list<Waiter*> waiters_;       // in the order they came
    std::map<std::thread::id, Clock::time_point> pausedUntil_;
    Clock::time_point lastRefusalLogged_{};
    // The pool's threads and the checks handed to them.
    std::deque<std::function<void()>> jobs_;
    std::condition_variable jobReady_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// Counts failed logins per address: the 5th within a minute blocks that address for a
// minute. Thread-safe. The clock gives seconds and is injectable for tests.
class LoginLimiter {
  public:
    static constexpr int kMaxFailures = 5;
    static constexpr int64_t kWindowSeconds = 60;

    explicit LoginLimiter(std::function<int64_t()> clock = {}, LoginCheckLimits checks = {},
                          HashCheckPool::Verify verify = {});
    bool isBlocked(const std::string& address);
    // Where the checks of logins against password hashes run.
    HashCheckPool& hashChecks() { return hashChecks_; }
    // Held while one login of `address` against a clear password is checked and its failure
    // counted: the checks of an address run one at a time, so parallel wrong logins get no
    // more checks than failures allowed, while right logins are never refused for the checks
    // around them. (Addresses share a few locks, held for a moment; a login found in the
    // credential cache takes none, and a hash check takes a turn of hashChecks() instead.)
    std::unique_lock<std::mutex> holdChecks(const std::string& address);
    // Counts a failed login; true when the address is blocked from now on.
    bool recordFailure(const std::string& address);

  private:
    struct State {
        std::vector<int64_t> failures;
        int64_t blockedUntil = 0;
    };
    void prune(int64_t now);
    std::function<int64_t()> clock_;
    std::mutex mutex_;
    std::map<std::string, State> states_;
    // The latest end of a block: from then on no address is blocked.
    std::atomic<int64_t> blockedUntilLatest_{0};
    int64_t lastPrune_ = 0;
    std::array<std::mutex, 64> checks_;
    HashCheckPool hashChecks_;
};

// The outcome of checking one request against a site's protections.
enum class AuthOutcome {
    Open,     // not protected
    Granted,  // protected, right login
    Missing,  // protected, no credentials: 401, no attempt counted
    Failed,   // protected, wrong credentials: 401, counted (the 5th blocks what follows)
    Blocked,  // too many recent failures from this address: 429
    Busy,     // the password checks of the server are all taken: 429, no attempt counted
};

// `cache` may be null: every hash is then verified anew. `triedUser` gets the user name of
// Basic credentials once the address is found not blocked (for the logs of a grant or a
// failure).
AuthOutcome checkAccess(const ProtectionTable& table, LoginLimiter& limiter, CredentialCache* cache,
                        std::string_view resource, const std::string& address,
                        std::string_view authorization, std::string* triedUser = nullptr,
                        bool* nowBlocked = nullptr);

}  // namespace zalvo::server
