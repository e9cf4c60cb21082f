#pragma once
// Dates and times of day, locale-independent, and the one injectable clock.
//
// A DateTime is a local civil date and time to the second. Formats:
//   short date  yyyy-mm-dd        long time  HH:MM:SS (24-hour)
//   general date: short date, a space, long time; the date alone at exactly midnight;
//   the time alone for a pure time of day (the date part is the zero date 1899-12-30).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct DateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;

    auto operator<=>(const DateTime&) const = default;

    bool isTimeOnly() const { return year == 1899 && month == 12 && day == 30; }
    // Seconds since 1970-01-01 00:00:00 of the same civil time (no time zone involved).
    int64_t toSeconds() const;
    static DateTime fromSeconds(int64_t seconds);
    // The same time of day on another date.
    DateTime withDate(int y, int m, int d) const;
    // The same date with the time of day of `time`.
    DateTime withTime(const DateTime& time) const;
    DateTime dateOnly() const;
    // The time of day alone (on the zero date).
    DateTime timeOnly() const;
};

std::string formatShortDate(const DateTime& value);
std::string formatLongTime(const DateTime& value);
std::string formatGeneralDate(const DateTime& value);

// Reads "yyyy-mm-dd", "yyyy-mm-dd H:MM[:SS]", or a time of day "H:MM", "HH:MM",
// "H:MM:SS", each time optionally followed by "AM" or "PM" (blank before it optional).
// No value when the text is none of these or names no real date or time.
std::optional<DateTime> parseDateTime(std::string_view text);

// The current local time. Tests replace the clock; an empty function restores the real one.
DateTime now();
void setClock(std::function<DateTime()> clock);

}  // namespace platform
