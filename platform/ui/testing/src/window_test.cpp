#include "platform/ui/testing/window_test.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace platform::ui::testing {

bool withModalWindow(const std::function<void()>& open,
                     const std::function<void(QDialog&)>& steps) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (window == nullptr) {
            ADD_FAILURE() << "no modal window came up";
            return;
        }
        ran = true;
        QPointer<QDialog> guard(window);
        try {
            steps(*window);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "a step failed: " << e.what();
        }
        if (!guard.isNull() && QApplication::activeModalWidget() == window) {
            window->close();
        }
    });
    open();
    EXPECT_TRUE(ran) << "the window's steps did not run";
    return ran;
}

bool showWindow(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

void press(QWidget& window, const char* name) {
    auto& button = child<QAbstractButton>(window, name);
    EXPECT_TRUE(button.isVisible()) << name << " is hidden";
    EXPECT_TRUE(button.isEnabled()) << name << " is disabled";
    QTest::mouseClick(&button, Qt::LeftButton);
}

QStringList rows(const QListWidget& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) {
        texts << list.item(i)->text();
    }
    return texts;
}

QStringList rows(const QWidget& window, const char* listName) {
    return rows(child<QListWidget>(window, listName));
}

void selectRow(QListWidget& list, int row) {
    QListWidgetItem* item = list.item(row);
    if (item == nullptr) {
        throw std::logic_error(list.objectName().toStdString() + " has no row " +
                               std::to_string(row));
    }
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(item).center());
}

QStringList tabOrder(QWidget& window, int presses) {
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    QStringList order;
    for (int i = 0; i <= presses; ++i) {
        QWidget* focus = QApplication::focusWidget();
        order << (focus ? focus->objectName() : QString());
        if (focus != nullptr && i < presses) {
            QTest::keyClick(focus, Qt::Key_Tab);
        }
    }
    return order;
}

void expectControlsApart(QWidget& window, const std::vector<QStringList>& drawnAsOne) {
    auto together = [&](const QString& a, const QString& b) {
        for (const QStringList& group : drawnAsOne) {
            if (group.contains(a) && group.contains(b)) {
                return true;
            }
        }
        return false;
    };
    std::vector<QWidget*> controls;
    for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->objectName().isEmpty() && control->isVisibleTo(&window)) {
            controls.push_back(control);
        }
    }
    EXPECT_FALSE(controls.empty()) << window.objectName().toStdString() << " shows no control";
    const QRect client(QPoint(0, 0), window.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const QRect area = controls[i]->geometry();
        const std::string name = controls[i]->objectName().toStdString();
        EXPECT_FALSE(area.isEmpty()) << name << " is empty";
        EXPECT_TRUE(client.contains(area)) << name << " reaches outside the window";
        for (size_t j = i + 1; j < controls.size(); ++j) {
            if (!together(controls[i]->objectName(), controls[j]->objectName())) {
                EXPECT_FALSE(area.intersects(controls[j]->geometry()))
                    << name << " overlaps " << controls[j]->objectName().toStdString();
            }
        }
    }
}

std::string screenshotFolder() {
    return std::string(ZALVO_BUILD_DIR) + "/screenshots";
}

QImage screenshot(QWidget& window, const std::string& name) {
    QFontInfo info(window.font());
    EXPECT_TRUE(QFontDatabase::families().contains(info.family()))
        << "the window's font " << info.family().toStdString() << " is not installed";
    QString folder = QString::fromStdString(screenshotFolder());
    EXPECT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    QImage image = window.grab().toImage();
    QString file = folder + "/" + QString::fromStdString(name) + ".png";
    EXPECT_TRUE(image.save(file)) << file.toStdString();
    return image;
}

WindowTest::WindowTest() : script(std::make_shared<ScriptedDialogs>()), useScript_(script) {
    script->setFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
}

}  // namespace platform::ui::testing
