#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/ui/window.h"

namespace platform::ui {
namespace {

TEST(WindowTest, EtchedLineIsGreyOverWhiteAcrossItsSpan) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    window.setPalette(palette);
    setClientSize(&window, 312, 210);
    makeEtchedLine(&window, 8, 304, 168);
    QImage image = window.grab().toImage();
    ASSERT_EQ(image.size(), QSize(312, 210));

    const QColor grey(128, 128, 128), white(255, 255, 255), background(0, 0, 255);
    struct Case {
        int x, y;
        QColor expected;
    };
    const Case cases[] = {
        {8, 167, grey},         {150, 167, grey},       {303, 167, grey},
        {8, 168, white},        {150, 168, white},      {303, 168, white},
        {150, 166, background}, {150, 169, background}, {7, 167, background},
        {304, 168, background},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image.pixelColor(c.x, c.y), c.expected) << c.x << "," << c.y;
    }
}

TEST(WindowTest, WindowFontResolvesToAnInstalledFamily) {
    for (const QFont& font : {windowFont(), windowFont("Arial", 12)}) {
        QFontInfo info(font);
        EXPECT_FALSE(info.family().isEmpty());
        EXPECT_TRUE(QFontDatabase::families().contains(info.family()))
            << info.family().toStdString();
    }
    // Whatever face stands in, a caption laid out for Tahoma 8 fits its label.
    QFontMetrics metrics(windowFont());
    EXPECT_LE(metrics.horizontalAdvance("Add or remove URL entries below:"), 164);
    EXPECT_LE(metrics.height(), 13);
    // A family that is installed is used as asked.
    QFont serif = windowFont("DejaVu Serif", 12);
    EXPECT_EQ(QFontInfo(serif).family(), "DejaVu Serif");
    EXPECT_NEAR(serif.pointSizeF(), 12, 0.01);
}

TEST(WindowTest, EnterAndEscPressTheDefaultAndCancelButtons) {
    QDialog dialog;
    auto* ok = new QPushButton("&OK", &dialog);
    auto* cancel = new QPushButton("&Cancel", &dialog);
    place(ok, 72, 112, 81, 25);
    place(cancel, 160, 112, 81, 25);
    setDefaultButton(ok);
    setCancelButton(cancel);
    int okClicks = 0, cancelClicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++okClicks; });
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancelClicks; });
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(cancelClicks, 1);
    // Esc ran the button's handler instead of just hiding the dialog.
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(okClicks, 1);
    EXPECT_EQ(ok->geometry(), QRect(72, 112, 81, 25));
}

}  // namespace
}  // namespace platform::ui
