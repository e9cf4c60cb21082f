#pragma once
// What every window repeats: named controls, handlers whose failure ends the window instead
// of escaping into Qt's event loop, and a window shown modally once.
//
//     class frmSettings : public platform::ui::Form {
//       public:
//         frmSettings() : Form("frmSettings", "Morvit"),
//                         cmdAdd(named(new QPushButton("&Add", this), "cmdAdd")) {
//             onClick(cmdAdd, &frmSettings::cmdAdd_Click);
//         }
//     };
//     void cCallBack::ShowOptions() { platform::ui::showModalOnce(window); }
//
// Buttons of a Form are never default buttons unless setDefaultButton makes one: Enter in a
// list or a text box presses nothing by itself.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::ui {

// Gives a control the object name it is found by (its name in the window) and returns it.
template <class Control>
Control* named(Control* control, const char* name) {
    control->setObjectName(name);
    return control;
}

// The control of `window` named `name`; std::logic_error when it has none of that kind.
template <class Control>
Control& child(const QWidget& window, const char* name) {
    auto* found = window.findChild<Control*>(name);
    if (found == nullptr) {
        throw std::logic_error(window.objectName().toStdString() + " has no control " + name);
    }
    return *found;
}

class Form : public QDialog {
  public:
    // `name`: the window's object name (frmSettings); `caption`: its title. The window font
    // is set.
    Form(const char* name, const QString& caption, QWidget* parent = nullptr);

    // Connects `button`'s click to a handler of the window, run through guard().
    template <class Window>
    void onClick(QAbstractButton* button, void (Window::*handler)()) {
        static_assert(std::is_base_of_v<Form, Window>);
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { guard([&] { (static_cast<Window*>(this)->*handler)(); }); });
    }
    // Connects any signal of `sender` to `handler` (called with the signal's arguments, or
    // with none), run through guard().
    template <class Sender, class Owner, class... Args, class Handler>
    void on(Sender* sender, void (Owner::*signal)(Args...), Handler handler) {
        connect(sender, signal, this, [this, handler](Args... args) {
            guard([&] {
                if constexpr (std::is_invocable_v<Handler&, Args...>) {
                    handler(args...);
                } else {
                    handler();
                }
            });
        });
    }

    // Runs `handler`. What it throws does not go on into Qt's event loop: the window keeps
    // the first failure, closes, and whoever showed it gets the failure (showModalOnce
    // rethrows it).
    void guard(const std::function<void()>& handler);
    bool failed() const { return failure_ != nullptr; }
    std::exception_ptr takeFailure() { return std::exchange(failure_, nullptr); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::exception_ptr failure_;
};

// Error 5 (with `source`) when no QApplication runs, so no window can be made: a server
// started without a user interface says so instead of Qt ending the process.
void requireWindows(const char* source);

// Shows the window in `window` modally, making it with `make` when there is none, and
// returns when it is closed; the closed window is discarded, so the next call makes a fresh
// one. A call while that window is open further up the call chain brings it forward and
// returns. A handler's failure that ended the window is rethrown here.
template <class Window, class Make>
void showModalOnce(QPointer<Window>& window, Make make) {
    static_assert(std::is_base_of_v<Form, Window>);
    requireWindows("ShowOptions");
    if (!window.isNull() && window->isVisible()) {
        window->raise();
        window->activateWindow();
        return;
    }
    if (window.isNull()) {
        window = make();
    }
    window->exec();
    std::exception_ptr failure = window.isNull() ? nullptr : window->takeFailure();
    delete window.data();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

template <class Window>
void showModalOnce(QPointer<Window>& window) {
    showModalOnce(window, [] { return new Window(); });
}

// The window of one owner (a plugin object) shown with showModalOnce: made when shown,
// discarded when closed, and discarded with its owner should that go while it is open.
template <class Window>
class OwnedModalWindow {
  public:
    OwnedModalWindow() = default;
    OwnedModalWindow(const OwnedModalWindow&) = delete;
    OwnedModalWindow& operator=(const OwnedModalWindow&) = delete;
    ~OwnedModalWindow() { delete window_.data(); }

    // showModalOnce with `make` (called only when there is no window).
    template <class Make>
    void show(Make make) {
        showModalOnce(window_, std::move(make));
    }

  private:
    QPointer<Window> window_;
};

// Shows a window that stays loaded (hidden between showings, as one that owns a timer)
// modally and returns when it is closed; the window object is kept. A call while it is open
// further up the call chain brings it forward and returns. A handler's failure that ended
// the window is rethrown here.
inline void showModalKept(Form& window) {
    if (window.isVisible()) {
        window.raise();
        window.activateWindow();
        return;
    }
    window.exec();
    if (std::exception_ptr failure = window.takeFailure()) {
        std::rethrow_exception(failure);
    }
}

}  // namespace platform::ui
