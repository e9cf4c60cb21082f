#include "platform/dates.h"

#include <gtest/gtest.h>

using platform::DateTime;

namespace {

TEST(Dates, Formats) {
    DateTime t{2026, 1, 2, 3, 4, 5};
    EXPECT_EQ(platform::formatShortDate(t), "2026-01-02");
    EXPECT_EQ(platform::formatLongTime(t), "03:04:05");
    EXPECT_EQ(platform::formatGeneralDate(t), "2026-01-02 03:04:05");
    EXPECT_EQ(platform::formatGeneralDate(t.dateOnly()), "2026-01-02");
    EXPECT_EQ(platform::formatGeneralDate(t.timeOnly()), "03:04:05");
}

TEST(Dates, ParsesEveryForm) {
    struct Case {
        const char* text;
        DateTime value;
    };
    const DateTime zero{};
    const Case cases[] = {
        {"2026-12-24", {2026, 12, 24, 0, 0, 0}},
        {"2026-12-24 13:05:09", {2026, 12, 24, 13, 5, 9}},
        {"9:30", zero.withTime({1899, 12, 30, 9, 30, 0})},
        {"09:30", zero.withTime({1899, 12, 30, 9, 30, 0})},
        {"9:30:15", zero.withTime({1899, 12, 30, 9, 30, 15})},
        {"9:30 PM", zero.withTime({1899, 12, 30, 21, 30, 0})},
        {"12:00AM", zero.withTime({1899, 12, 30, 0, 0, 0})},
        {"12:15 pm", zero.withTime({1899, 12, 30, 12, 15, 0})},
    };
    for (const auto& c : cases) {
        auto parsed = platform::parseDateTime(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.value) << c.text;
    }
    for (const char* bad : {"", "24:00", "9:60", "13:00 PM", "2026-02-30", "2026-1-2", "930", "9:3",
                            "2026-12-24x", "noon"}) {
        EXPECT_FALSE(platform::parseDateTime(bad).has_value()) << bad;
    }
}

TEST(Dates, SecondsRoundTripAndClock) {
    DateTime t{2024, 2, 29, 23, 59, 59};
    EXPECT_EQ(DateTime::fromSeconds(t.toSeconds()), t);
    EXPECT_EQ(DateTime::fromSeconds(t.toSeconds() + 1), (DateTime{2024, 3, 1, 0, 0, 0}));
    EXPECT_EQ(DateTime::fromSeconds(DateTime{}.toSeconds()), DateTime{});
    platform::setClock([] { return DateTime{2030, 5, 6, 7, 8, 9}; });
    EXPECT_EQ(platform::now(), (DateTime{2030, 5, 6, 7, 8, 9}));
    platform::setClock({});
    EXPECT_GE(platform::now().year, 2024);
}

}  // namespace
