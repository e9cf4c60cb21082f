#include "platform/ui/window.h"

#include <QDialog>
#include <QFontDatabase>
#include <QKeySequence>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace platform::ui {

void place(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
}

void placeControls(QWidget* window, std::initializer_list<Placement> layout) {
    for (const Placement& p : layout) {
        auto* control = window->findChild<QWidget*>(p.name);
        if (control == nullptr) {
            throw std::logic_error(window->objectName().toStdString() + " has no control " +
                                   p.name);
        }
        place(control, p.left, p.top, p.width, p.height);
    }
}

void setClientSize(QWidget* window, int width, int height) {
    window->setFixedSize(width, height);
}

void setDefaultButton(QPushButton* button) {
    button->setDefault(true);
    QWidget* window = button->window();
    // A dialog presses its default button on Enter by itself; other windows need shortcuts.
    if (window != button && qobject_cast<QDialog*>(window) == nullptr) {
        for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto* shortcut = new QShortcut(QKeySequence(key), window);
            QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
        }
    }
}

void setCancelButton(QPushButton* button) {
    // A window shortcut is seen before the dialog's own Esc handling (which would only hide
    // the dialog), so Esc runs the button's handler.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), button->window());
    QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
}

QFont windowFont(const QString& family, double pointSize) {
    // Tahoma's nearest relatives first: narrow humanist sans-serif faces.
    const QStringList candidates{
        family, "Tahoma", "Verdana", "DejaVu Sans Condensed", "DejaVu Sans", "Liberation Sans"};
    const QStringList installed = QFontDatabase::families();
    QString chosen;
    for (const auto& candidate : candidates) {
        if (installed.contains(candidate, Qt::CaseInsensitive)) {
            chosen = candidate;
            break;
        }
    }
    QFont font =
        chosen.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(chosen);
    // The stand-ins run wider than the face the windows were laid out for; one pixel (at 96
    // dpi) less keeps captions within their controls.
    const bool standIn = chosen.compare(family, Qt::CaseInsensitive) != 0;
    font.setPointSizeF(standIn && pointSize > 1.5 ? pointSize - 0.75 : pointSize);
    return font;
}

QFont windowFont() {
    return windowFont("Tahoma", 8.25);
}

QColor toQColor(ColourValue value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

ColourValue fromQColor(const QColor& colour) {
    QColor rgb = colour.toRgb();
    return static_cast<ColourValue>(rgb.red()) | (static_cast<ColourValue>(rgb.green()) << 8) |
           (static_cast<ColourValue>(rgb.blue()) << 16);
}

LineControl::LineControl(QWidget* parent, const QColor& colour, int width)
    : QWidget(parent), colour_(colour), width_(std::max(width, 1)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineControl::setLine(int x1, int y1, int x2, int y2) {
    int left = std::min(x1, x2);
    int top = std::min(y1, y2);
    int dx = std::abs(x2 - x1);
    int dy = std::abs(y2 - y1);
    int half = width_ / 2;
    straight_ = dx == 0 || dy == 0;
    rising_ = (x2 - x1) * (y2 - y1) < 0;
    if (dy == 0) {
        setGeometry(left, y1 - half, std::max(dx, 1), width_);
    } else if (dx == 0) {
        setGeometry(x1 - half, top, width_, dy);
    } else {
        setGeometry(left - half, top - half, dx + width_, dy + width_);
    }
}

void LineControl::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    if (straight_) {
        painter.fillRect(rect(), colour_);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_, width_));
    int half = width_ / 2;
    int right = width() - width_ + half;
    int bottom = height() - width_ + half;
    if (rising_) {
        painter.drawLine(half, bottom, right, half);
    } else {
        painter.drawLine(half, half, right, bottom);
    }
}

EtchedLine makeEtchedLine(QWidget* parent, int x1, int x2, int y) {
    EtchedLine line{new LineControl(parent, QColor(128, 128, 128), 2),
                    new LineControl(parent, QColor(255, 255, 255), 1)};
    line.dark->setLine(x1, y, x2, y);
    line.light->setLine(x1, y, x2, y);
    line.light->raise();
    return line;
}

}  // namespace platform::ui
