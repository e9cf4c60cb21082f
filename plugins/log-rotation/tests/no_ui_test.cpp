// Tarrow loaded into a program without a Qt application: the check timer has no event loop
// to run on and the settings window cannot be made, and the operations that need them say so
// instead of ending the program. The check's period, and the shorter one tests may ask for.

#include <cstdlib>

#include "check_timer.h"
#include "plugin_fixture.h"

namespace {

using zalvo::testing::LogLine;

using TarrowWithoutUi = tarrow::testing::TarrowPlugin;

TEST_F(TarrowWithoutUi, OnlineOfflineAndOptionsFailWithALine) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    plugin = copy().create();
    plugin->GoOnline();
    plugin->GoOffline();
    plugin->ShowOptions();  // every error ignored
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Error 5: The schedule check cannot run "
                                                "without an event loop [IZalvo_GoOnline]",
                                                false}}));
}

TEST(TarrowCheckPeriod, ThirtySecondsUnlessTheEnvironmentAsksForAShorterOne) {
    struct Case {
        const char* value;  // nullptr: not set
        int period;
    };
    const Case cases[] = {{nullptr, 30000}, {"200", 200},         {"1", 1},
                          {"30000", 30000}, {"30001", 30000},     {"0", 30000},
                          {"-5", 30000},    {"200ms", 30000},     {"", 30000},
                          {" 5", 30000},    {"9999999999", 30000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        if (c.value) {
            ::setenv("TARROW_CHECK_PERIOD_MS", c.value, 1);
        } else {
            ::unsetenv("TARROW_CHECK_PERIOD_MS");
        }
        EXPECT_EQ(tarrow::checkPeriodMs(), c.period);
        EXPECT_EQ(tarrow::CheckTimer([] {}).interval(), c.period);
    }
    ::unsetenv("TARROW_CHECK_PERIOD_MS");
}

}  // namespace
