#pragma once
// Protected paths: HTTP Basic authentication, credentials compared in constant time, a
// limit on failed logins per address, and a short memory of the logins verified against
// password hashes.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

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
    bool remembered(const Credentials& stored, const Credentials& given) const;
    void remember(const Credentials& stored, const Credentials& given);

  private:
    std::string digest(const Credentials& stored, const Credentials& given) const;
    std::function<int64_t()> clock_;
    std::string key_;
    mutable std::shared_mutex mutex_;
    std::map<std::string, int64_t> expiries_;
};

// What an Authorization header holds.
struct AuthorizationHeader {
    enum class Kind { None, Basic, Malformed } kind = Kind::None;
    Credentials credentials;
};
// "Basic " + base64(user ":" password); no header or another scheme is None, a Basic
// header that does not decode to "user:password" is Malformed.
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
    static std::string key(const std::string& path);
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Counts failed logins per address: the 5th within a minute blocks that address for a
// minute. Thread-safe. The clock gives seconds and is injectable for tests.
class LoginLimiter {
  public:
    static constexpr int kMaxFailures = 5;
    static constexpr int64_t kWindowSeconds = 60;

    explicit LoginLimiter(std::function<int64_t()> clock = {});
    bool isBlocked(const std::string& address);
    // Held while one login of `address` is checked and its failure counted: the checks of an
    // address run one at a time, so parallel wrong logins get no more checks than failures
    // allowed, while right logins are never refused for the checks around them. (Addresses
    // share a few locks; a login found in the credential cache takes none.)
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
    int64_t lastPrune_ = 0;
    std::array<std::mutex, 64> checks_;
};

// The outcome of checking one request against a site's protections.
enum class AuthOutcome {
    Open,     // not protected
    Granted,  // protected, right login
    Missing,  // protected, no credentials: 401, no attempt counted
    Failed,   // protected, wrong credentials: 401, counted (the 5th blocks what follows)
    Blocked,  // too many recent failures from this address: 429
};

// `cache` may be null: every hash is then verified anew.
AuthOutcome checkAccess(const ProtectionTable& table, LoginLimiter& limiter, CredentialCache* cache,
                        std::string_view resource, const std::string& address,
                        std::string_view authorization, std::string* triedUser = nullptr,
                        bool* nowBlocked = nullptr);

}  // namespace zalvo::server
