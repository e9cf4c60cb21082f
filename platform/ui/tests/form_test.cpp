// The Form base and showModalOnce, on small windows made here.
#include "platform/ui/form.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/ui/testing/window_test.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

using testing::press;
using testing::withModalWindow;

class frmSample : public Form {
  public:
    frmSample()
        : Form("frmSample", "Sample"),
          lstItems(named(new QListWidget(this), "lstItems")),
          cmdAdd(named(new QPushButton("&Add", this), "cmdAdd")),
          cmdFail(named(new QPushButton("&Fail", this), "cmdFail")) {
        ++made;
        place(lstItems, 8, 8, 120, 80);
        place(cmdAdd, 136, 8, 60, 25);
        place(cmdFail, 136, 40, 60, 25);
        lstItems->addItems({"a", "b"});
        onClick(cmdAdd, &frmSample::cmdAdd_Click);
        onClick(cmdFail, &frmSample::cmdFail_Click);
        on(lstItems, &QListWidget::currentRowChanged, [this](int row) { rowsSeen.push_back(row); });
        on(lstItems, &QListWidget::itemDoubleClicked, [] { throw std::runtime_error("double"); });
    }
    void cmdAdd_Click() { ++adds; }
    void cmdFail_Click() { throw Error(err::FileNotFound, "cmdFail_Click"); }

    QListWidget* lstItems;
    QPushButton* cmdAdd;
    QPushButton* cmdFail;
    int adds = 0;
    std::vector<int> rowsSeen;
    static inline int made = 0;
};

QPointer<frmSample> window;

void show() {
    showModalOnce(window);
}

TEST(FormTest, AFailingHandlerEndsTheWindowAndShowModalOnceRethrowsIt) {
    struct Case {
        const char* name;
        std::function<void(QDialog&)> fail;
        int wantError;
    };
    const Case cases[] = {
        {"click", [](QDialog& w) { press(w, "cmdFail"); }, err::FileNotFound},
        {"other signal",
         [](QDialog& w) {
             auto& list = child<QListWidget>(w, "lstItems");
             emit list.itemDoubleClicked(list.item(0));
         },
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool stillOpen = true;
        try {
            withModalWindow(show, [&](QDialog& w) {
                c.fail(w);
                stillOpen = w.isVisible();
            });
            ADD_FAILURE() << "nothing was rethrown";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.wantError);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.wantError, -1) << e.what();
        }
        EXPECT_FALSE(stillOpen);
        EXPECT_TRUE(window.isNull()) << "a closed window is discarded";
    }
}

TEST(FormTest, EachShowMakesAFreshWindowAndASecondShowWhileOpenReturnsAtOnce) {
    const int before = frmSample::made;
    QPointer<frmSample> first;
    withModalWindow(show, [&](QDialog& w) {
        first = dynamic_cast<frmSample*>(&w);
        press(w, "cmdAdd");
        show();  // open further up the call chain: comes forward, nothing nests
        EXPECT_EQ(QApplication::activeModalWidget(), &w);
        EXPECT_EQ(first->adds, 1);
        // Handlers get the signal's arguments.
        first->lstItems->setCurrentRow(1);
        EXPECT_EQ(first->rowsSeen, std::vector<int>{1});
    });
    EXPECT_TRUE(first.isNull());
    withModalWindow(show, [&](QDialog& w) { EXPECT_EQ(dynamic_cast<frmSample*>(&w)->adds, 0); });
    EXPECT_EQ(frmSample::made, before + 2);
}

TEST(FormTest, EnterPressesNoButtonUnlessOneIsMadeTheDefault) {
    for (bool withDefault : {false, true}) {
        SCOPED_TRACE(withDefault ? "cmdAdd made the default" : "no default button");
        withModalWindow(
            [&] {
                showModalOnce(window, [&] {
                    auto* made = new frmSample();
                    if (withDefault) {
                        setDefaultButton(made->cmdAdd);
                    }
                    return made;
                });
            },
            [&](QDialog& w) {
                auto& sample = static_cast<frmSample&>(w);
                sample.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&sample));
                sample.lstItems->setFocus();
                QTest::keyClick(sample.lstItems, Qt::Key_Return);
                EXPECT_EQ(sample.adds, withDefault ? 1 : 0);
                for (auto* button : {sample.cmdAdd, sample.cmdFail}) {
                    EXPECT_EQ(button->isDefault(), withDefault && button == sample.cmdAdd);
                }
            });
    }
}

TEST(FormTest, MissingControlsAreNamedInTheError) {
    frmSample sample;
    EXPECT_EQ(&child<QPushButton>(sample, "cmdAdd"), sample.cmdAdd);
    try {
        child<QLineEdit>(sample, "cmdAdd");
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "frmSample has no control cmdAdd");
    }
}

}  // namespace
}  // namespace platform::ui
