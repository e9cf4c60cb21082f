// Access to protected paths: failed logins limited per address, and the check of one
// request against a site's protections.

#include "core/auth.h"

#include "platform/dates.h"

namespace zalvo::server {

LoginLimiter::LoginLimiter(std::function<int64_t()> clock, LoginCheckLimits checks,
                           HashCheckPool::Verify verify)
    : clock_(std::move(clock)), hashChecks_(checks, std::move(verify)) {
    if (!clock_) {
        clock_ = [] { return platform::now().toSeconds(); };
    }
}

void LoginLimiter::prune(int64_t now) {
    // Forget addresses with nothing recent, so the table cannot grow without bound.
    if (now - lastPrune_ < kWindowSeconds) {
        return;
    }
    lastPrune_ = now;
    std::erase_if(states_, [now](const auto& item) {
        const State& s = item.second;
        return s.blockedUntil <= now &&
               (s.failures.empty() || now - s.failures.back() >= kWindowSeconds);
    });
}

bool LoginLimiter::isBlocked(const std::string& address) {
    int64_t now = clock_();
    // While no address is blocked (the usual case) no lock is taken: the requests of every
    // thread would meet on it.
    if (now >= blockedUntilLatest_.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard lock(mutex_);
    prune(now);
    auto it = states_.find(address);
    return it != states_.end() && it->second.blockedUntil > now;
}

std::unique_lock<std::mutex> LoginLimiter::holdChecks(const std::string& address) {
    return std::unique_lock(checks_[std::hash<std::string>{}(address) % checks_.size()]);
}

bool LoginLimiter::recordFailure(const std::string& address) {
    int64_t now = clock_();
    std::lock_guard lock(mutex_);
    prune(now);
    State& state = states_[address];
    std::erase_if(state.failures, [now](int64_t t) { return now - t >= kWindowSeconds; });
    state.failures.push_back(now);
    if (static_cast<int>(state.failures.size()) >= kMaxFailures) {
        state.blockedUntil = now + kWindowSeconds;
        state.failures.clear();
        if (state.blockedUntil > blockedUntilLatest_.load(std::memory_order_relaxed)) {
            blockedUntilLatest_.store(state.blockedUntil, std::memory_order_release);
        }
    }
    return state.blockedUntil > now;
}

AuthOutcome checkAccess(const ProtectionTable& table, LoginLimiter& limiter, CredentialCache* cache,
                        std::string_view resource, const std::string& address,
                        std::string_view authorization, std::string* triedUser, bool* nowBlocked) {
    auto login = table.loginFor(resource);
    if (!login) {
        return AuthOutcome::Open;
    }
    AuthorizationHeader given = parseAuthorization(authorization);
    if (given.kind == AuthorizationHeader::Kind::None) {
        return limiter.isBlocked(address) ? AuthOutcome::Blocked : AuthOutcome::Missing;
    }
    bool basic = given.kind == AuthorizationHeader::Kind::Basic;
    auto remembered = [&] {
        return basic && cache && cache->remembered(*login, given.credentials);
    };
    if (limiter.isBlocked(address)) {
        return AuthOutcome::Blocked;
    }
    if (triedUser) {
        *triedUser = given.credentials.user;
    }
    if (remembered()) {
        return AuthOutcome::Granted;
    }
    // One check at a time for an address; while this one waited, another may have blocked
    // the address or verified the same login. A hash is checked in a turn of the server's
    // budget for them (none free: refused without counting); a clear password, which costs
    // nothing, under the address's lock. Credentials that are no Basic login fail unchecked.
    const bool hashed = basic && isPasswordHash(login->password);
    std::optional<HashCheckPool::Turn> turn =
        hashed ? limiter.hashChecks().admit(address) : std::nullopt;
    if (hashed && !turn) {
        return AuthOutcome::Busy;
    }
    std::unique_lock<std::mutex> checking;
    if (!hashed) {
        checking = limiter.holdChecks(address);
    }
    if (limiter.isBlocked(address)) {
        return AuthOutcome::Blocked;
    }
    if (remembered()) {
        return AuthOutcome::Granted;
    }
    // Both checks always run, so the time does not tell which one failed.
    bool userOk = constantTimeEquals(given.credentials.user, login->user);
    bool passwordOk =
        basic &&
        (hashed ? limiter.hashChecks().verify(*turn, given.credentials.password, login->password)
                : passwordMatches(given.credentials.password, login->password));
    if (basic && userOk && passwordOk) {
        if (cache && hashed) {
            cache->remember(*login, given.credentials);
        }
        return AuthOutcome::Granted;
    }
    bool blocked = limiter.recordFailure(address);
    if (nowBlocked) {
        *nowBlocked = blocked;
    }
    return AuthOutcome::Failed;
}

}  // namespace zalvo::server
