// Tarrow loaded into a program without a QApplication: the window that carries the check
// timer cannot be made, and the operations that need it say so instead of ending the program.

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
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Error 5: The settings window cannot be shown "
                                                "without a user interface [IZalvo_GoOnline]",
                                                false},
                                               {"Error 5: The settings window cannot be shown "
                                                "without a user interface [IZalvo_GoOffline]",
                                                false}}));
}

}  // namespace
