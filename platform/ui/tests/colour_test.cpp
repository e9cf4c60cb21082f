#include <gtest/gtest.h>

#include "platform/ui/window.h"

namespace platform::ui {
namespace {

TEST(ColourTest, SystemValueToQColorTakesRedFromTheLowByte) {
    struct Case {
        ColourValue value;
        int red, green, blue;
    };
    const Case cases[] = {
        {0x000000FF, 255, 0, 0},
        {0x0000FF00, 0, 255, 0},
        {0x00FF0000, 0, 0, 255},
        {0x00123456, 0x56, 0x34, 0x12},
        {0x00000000, 0, 0, 0},
        {0x00FFFFFF, 255, 255, 255},
        // The high byte carries no colour.
        {0x80C0C0C0, 0xC0, 0xC0, 0xC0},
    };
    for (const auto& c : cases) {
        QColor colour = toQColor(c.value);
        EXPECT_EQ(colour.red(), c.red) << std::hex << c.value;
        EXPECT_EQ(colour.green(), c.green) << std::hex << c.value;
        EXPECT_EQ(colour.blue(), c.blue) << std::hex << c.value;
        EXPECT_EQ(colour.alpha(), 255) << std::hex << c.value;
    }
}

TEST(ColourTest, QColorToSystemValuePutsBlueInTheThirdByte) {
    EXPECT_EQ(fromQColor(QColor(0x56, 0x34, 0x12)), 0x00123456u);
    EXPECT_EQ(fromQColor(QColor(Qt::red)), 0x000000FFu);
    EXPECT_EQ(fromQColor(QColor(Qt::blue)), 0x00FF0000u);
    // Alpha is dropped; colours given in another model are converted to RGB first.
    EXPECT_EQ(fromQColor(QColor(10, 20, 30, 0)), 0x001E140Au);
    EXPECT_EQ(fromQColor(QColor::fromHsv(120, 255, 255)), 0x0000FF00u);
}

TEST(ColourTest, RoundTripKeepsEveryChannel) {
    for (ColourValue value : {0x00010203u, 0x00FEDCBAu, 0x00808080u, 0x000080FFu}) {
        EXPECT_EQ(fromQColor(toQColor(value)), value) << std::hex << value;
    }
}

}  // namespace
}  // namespace platform::ui
