#include "platform/dates.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

bool isRealDate(int y, int m, int d) {
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) {
        return false;
    }
    int yy, mm, dd;
    civilFromDays(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)), yy, mm, dd);
    return yy == y && mm == m && dd == d;
}

std::mutex clockMutex;
std::function<DateTime()> injectedClock;
// Set while a clock is injected, so that the real clock takes no lock.
std::atomic<bool> clockInjected{false};

// Reads 1 to `maxDigits` decimal digits at `pos`.
bool readNumber(std::string_view s, size_t& pos, int maxDigits, int& value) {
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < static_cast<size_t>(maxDigits) && s[pos] >= '0' &&
           s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    return pos > start;
}

bool readTime(std::string_view s, size_t& pos, DateTime& out) {
    int h, mi, se = 0;
    if (!readNumber(s, pos, 2, h) || pos >= s.size() || s[pos] != ':') {
        return false;
    }
    ++pos;
    size_t minuteStart = pos;
    if (!readNumber(s, pos, 2, mi) || pos - minuteStart != 2) {
        return false;
    }
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        size_t secondStart = pos;
        if (!readNumber(s, pos, 2, se) || pos - secondStart != 2) {
            return false;
        }
    }
    size_t save = pos;
    while (pos < s.size() && s[pos] == ' ') {
        ++pos;
    }
    if (pos + 2 <= s.size()) {
        std::string marker{s.substr(pos, 2)};
        for (auto& c : marker) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        if (marker == "AM" || marker == "PM") {
            if (h < 1 || h > 12) {
                return false;
            }
            h = h % 12 + (marker == "PM" ? 12 : 0);
            pos += 2;
            save = pos;
        }
    }
    pos = save;
    if (h > 23 || mi > 59 || se > 59) {
        return false;
    }
    out.hour = h;
    out.minute = mi;
    out.second = se;
    return true;
}

}  // namespace

int64_t DateTime::toSeconds() const {
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

DateTime DateTime::fromSeconds(int64_t seconds) {
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    DateTime t;
    civilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

DateTime DateTime::withDate(int y, int m, int d) const {
    DateTime t = *this;
    t.year = y;
    t.month = m;
    t.day = d;
    return t;
}

DateTime DateTime::withTime(const DateTime& time) const {
    DateTime t = *this;
    t.hour = time.hour;
    t.minute = time.minute;
    t.second = time.second;
    return t;
}

DateTime DateTime::dateOnly() const {
    DateTime t = *this;
    t.hour = t.minute = t.second = 0;
    return t;
}

DateTime DateTime::timeOnly() const {
    return DateTime{}.withDate(1899, 12, 30).withTime(*this);
}

std::string formatShortDate(const DateTime& v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", v.year, v.month, v.day);
    return buffer;
}

std::string formatLongTime(const DateTime& v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", v.hour, v.minute, v.second);
    return buffer;
}

std::string formatGeneralDate(const DateTime& v) {
    if (v.isTimeOnly()) {
        return formatLongTime(v);
    }
    if (v.hour == 0 && v.minute == 0 && v.second == 0) {
        return formatShortDate(v);
    }
    return formatShortDate(v) + " " + formatLongTime(v);
}

std::optional<DateTime> parseDateTime(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    DateTime out;
    size_t pos = 0;
    int y, m, d;
    size_t save = pos;
    if (readNumber(s, pos, 4, y) && pos == 4 && pos < s.size() && s[pos] == '-') {
        ++pos;
        size_t ms = pos;
        if (!readNumber(s, pos, 2, m) || pos - ms != 2 || pos >= s.size() || s[pos] != '-') {
            return std::nullopt;
        }
        ++pos;
        size_t ds = pos;
        if (!readNumber(s, pos, 2, d) || pos - ds != 2 || !isRealDate(y, m, d)) {
            return std::nullopt;
        }
        out = out.withDate(y, m, d);
        if (pos == s.size()) {
            return out;
        }
        if (s[pos] != ' ') {
            return std::nullopt;
        }
        while (pos < s.size() && s[pos] == ' ') {
            ++pos;
        }
    } else {
        pos = save;
    }
    if (!readTime(s, pos, out) || pos != s.size()) {
        return std::nullopt;
    }
    return out;
}

DateTime now() {
    if (clockInjected.load(std::memory_order_acquire)) {
        std::lock_guard lock(clockMutex);
        if (injectedClock) {
            return injectedClock();
        }
    }
    // Converting to local time takes the C library's time-zone lock: each thread does it
    // once a second. Servers ask for the time on every request.
    thread_local std::time_t lastSecond = -1;
    thread_local DateTime last;
    std::time_t t = std::time(nullptr);
    if (t != lastSecond) {
        std::tm local{};
        localtime_r(&t, &local);
        last.year = local.tm_year + 1900;
        last.month = local.tm_mon + 1;
        last.day = local.tm_mday;
        last.hour = local.tm_hour;
        last.minute = local.tm_min;
        last.second = local.tm_sec;
        lastSecond = t;
    }
    return last;
}

void setClock(std::function<DateTime()> clock) {
    std::lock_guard lock(clockMutex);
    injectedClock = std::move(clock);
    clockInjected.store(static_cast<bool>(injectedClock), std::memory_order_release);
}

}  // namespace platform
