// The Qt dialogs, driven on the offscreen platform: a timer waits for the dialog to open
// and answers it as a person would.
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "platform/ui/dialogs.h"

namespace platform::ui {
namespace {

// Calls `act` with the first modal dialog or pop-up that opens (within about 5 s).
void whenDialogOpens(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        QWidget* open = QApplication::activePopupWidget();
        if (open == nullptr) {
            open = QApplication::activeModalWidget();
        }
        if (open != nullptr && open->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(open);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no dialog opened";
        }
    });
    timer->start(10);
}

TEST(QtDialogsTest, InputBoxGivesTheTypedTextOrEmptyWhenCancelled) {
    auto qt = makeQtDialogs();
    whenDialogOpens([](QWidget* open) {
        auto* box = qobject_cast<QInputDialog*>(open);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->labelText(), "URL to modify:");
        EXPECT_EQ(box->windowTitle(), "Morvit");
        EXPECT_EQ(box->textValue(), "preset");
        box->findChild<QLineEdit*>()->setText("\\old.htm");
        box->accept();
    });
    EXPECT_EQ(qt->inputBox("URL to modify:", "Morvit", "preset"), "\\old.htm");

    whenDialogOpens([](QWidget* open) { qobject_cast<QDialog*>(open)->reject(); });
    EXPECT_EQ(qt->inputBox("URL to modify:", "Morvit", "preset"), "");
}

TEST(QtDialogsTest, MessageBoxReportsTheButtonPressed) {
    auto qt = makeQtDialogs();
    whenDialogOpens([](QWidget* open) {
        auto* box = qobject_cast<QMessageBox*>(open);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Do you wish to discard your changes?");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(qt->messageBox("Do you wish to discard your changes?", "Discard changes",
                             MessageButtons::YesNo, MessageIcon::Question),
              MessageResult::No);

    whenDialogOpens([](QWidget* open) {
        auto* box = qobject_cast<QMessageBox*>(open);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->button(QMessageBox::Yes), nullptr);
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(qt->messageBox("Failed", "Error 57", MessageButtons::Ok, MessageIcon::Exclamation),
              MessageResult::Ok);
}

TEST(QtDialogsTest, ColourDialogStartsFromTheGivenColourOnlyWithRgbInit) {
    auto qt = makeQtDialogs();
    whenDialogOpens([](QWidget* open) { qobject_cast<QDialog*>(open)->accept(); });
    EXPECT_EQ(qt->chooseColour(0x00336699u, kColourRgbInit | kColourFullOpen), 0x00336699u);

    whenDialogOpens([](QWidget* open) { qobject_cast<QDialog*>(open)->accept(); });
    EXPECT_EQ(qt->chooseColour(0x00336699u, 0), 0x00000000u);

    whenDialogOpens([](QWidget* open) { qobject_cast<QDialog*>(open)->reject(); });
    EXPECT_EQ(qt->chooseColour(0x00336699u, kColourRgbInit), std::nullopt);
}

TEST(QtDialogsTest, FontDialogCancelGivesTheStartAndOffersUnderlineOnlyWithEffects) {
    auto qt = makeQtDialogs();
    const FontChoice start{"DejaVu Sans", 12, true, false, true};
    whenDialogOpens([](QWidget* open) { qobject_cast<QDialog*>(open)->reject(); });
    EXPECT_EQ(qt->chooseFont(start, 65539), start);

    // Without effects the dialog offers no underline and the start's comes back; with them
    // the dialog's choice counts.
    for (int32_t flags : {65539, 65539 | kFontEffects}) {
        const bool effects = (flags & kFontEffects) != 0;
        whenDialogOpens([effects](QWidget* open) {
            auto* dialog = qobject_cast<QFontDialog*>(open);
            ASSERT_NE(dialog, nullptr);
            const auto boxes = dialog->findChildren<QCheckBox*>();
            EXPECT_FALSE(boxes.isEmpty());
            for (const QCheckBox* box : boxes) {
                EXPECT_EQ(box->isVisibleTo(dialog), effects) << box->text().toStdString();
            }
            QFont font("DejaVu Serif");
            font.setPointSize(14);
            font.setItalic(true);
            font.setUnderline(false);
            dialog->setCurrentFont(font);
            dialog->accept();
        });
        FontChoice chosen = qt->chooseFont(start, flags);
        EXPECT_EQ(chosen.name, "DejaVu Serif");
        EXPECT_EQ(chosen.size, 14);
        EXPECT_FALSE(chosen.bold);
        EXPECT_TRUE(chosen.italic);
        EXPECT_EQ(chosen.underline, !effects) << flags;
    }
}

TEST(QtDialogsTest, PopupMenuGivesTheChosenIndexOrNone) {
    auto qt = makeQtDialogs();
    whenDialogOpens([](QWidget* open) {
        auto* menu = qobject_cast<QMenu*>(open);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[1]->text(), "Title &Colour");
        // As a person would: the mnemonic of the second entry.
        QTest::keyClick(menu, Qt::Key_C);
    });
    EXPECT_EQ(qt->popupMenu({"Title &Font", "Title &Colour"}), 1);

    whenDialogOpens([](QWidget* open) { open->close(); });
    EXPECT_EQ(qt->popupMenu({"Title &Font", "Title &Colour"}), std::nullopt);
}

}  // namespace
}  // namespace platform::ui
