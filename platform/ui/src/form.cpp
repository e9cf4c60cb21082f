#include "platform/ui/form.h"

#include <QPushButton>

#include "platform/errors.h"
#include "platform/ui/window.h"

namespace platform::ui {

Form::Form(const char* name, const QString& caption, QWidget* parent) : QDialog(parent) {
    setObjectName(name);
    setWindowTitle(caption);
    setFont(windowFont());
}

void Form::guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        if (!failure_) {
            failure_ = std::current_exception();
        }
        close();
    }
}

void Form::showEvent(QShowEvent* event) {
    // A dialog makes its first auto-default button the default one when it is shown; only
    // a button chosen with setDefaultButton is.
    for (auto* button : findChildren<QPushButton*>()) {
        if (!button->isDefault()) {
            button->setAutoDefault(false);
        }
    }
    QDialog::showEvent(event);
}

void requireWindows(const char* source) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        throw Error(err::InvalidCall, source,
                    "The settings window cannot be shown without a user interface");
    }
}

}  // namespace platform::ui
