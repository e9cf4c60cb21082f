#pragma once
// Helpers the windows share: pixel placement at 96 dots per inch, default and cancel
// buttons, the window font, the system's colour values, and line controls.

#include <QColor>
#include <QFont>
#include <QWidget>

#include <initializer_list>

#include "platform/ui/dialogs.h"

class QPushButton;

namespace platform::ui {

// Places a control by its left, top, width and height in pixels at 96 dpi. Qt's
// device-independent pixels are 96-dpi pixels, so this holds on screens of any density.
void place(QWidget* control, int left, int top, int width, int height);
// A control's place in its window: its object name, then left, top, width and height in
// pixels at 96 dpi. A window lists its controls' places in one table and places them from it.
struct Placement {
    const char* name;
    int left, top, width, height;
};
// Places each control of `window` that `layout` names; std::logic_error for a name the
// window has no control of.
void placeControls(QWidget* window, std::initializer_list<Placement> layout);
// Fixes the client area of a window to width x height pixels at 96 dpi.
void setClientSize(QWidget* window, int width, int height);

// Enter presses `button` anywhere in its window.
void setDefaultButton(QPushButton* button);
// Esc presses `button` anywhere in its window.
void setCancelButton(QPushButton* button);

// The window font: Tahoma 8 where installed, else the nearest installed sans-serif face,
// one pixel smaller so that captions sized for Tahoma fit.
QFont windowFont();
// A font of `family` where installed, else the nearest as windowFont() chooses it (e.g.
// "Arial" for a heading).
QFont windowFont(const QString& family, double pointSize);

// The system's colour value <-> QColor. The high byte of a value is not part of the colour;
// the alpha of a QColor is dropped.
QColor toQColor(ColourValue value);
ColourValue fromQColor(const QColor& colour);

// A horizontal or vertical line control of a given colour and width in pixels, drawn
// centred on the line from (x1, y1) to (x2, y2) as a line of that width is.
class LineControl : public QWidget {
  public:
    LineControl(QWidget* parent, const QColor& colour, int width);
    void setLine(int x1, int y1, int x2, int y2);
    QColor colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
    int width_;
    bool straight_ = true;
    bool rising_ = false;
};

// An etched separator from x1 to x2 at height y: a grey line two pixels wide with a white
// line one pixel wide over its lower half.
struct EtchedLine {
    LineControl* dark;
    LineControl* light;
};
EtchedLine makeEtchedLine(QWidget* parent, int x1, int x2, int y);

}  // namespace platform::ui
