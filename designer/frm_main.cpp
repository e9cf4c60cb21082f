#include "frm_main.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <optional>

#include "mod_save.h"
#include "platform/errors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace quendo {

namespace ui = platform::ui;
using ui::named;

namespace {

constexpr int32_t kColourFlags = ui::kColourRgbInit | ui::kColourFullOpen;
constexpr int32_t kFontFlags =
    ui::kFontScreenFonts | ui::kFontPrinterFonts | ui::kFontForceFontExist;

constexpr std::array<const char*, kElementCount> kSampleTexts{"Page Title",
                                                              "This is the normal text of a page.",
                                                              "Webmaster: webmaster@example.com",
                                                              "An unvisited link",
                                                              "An active link",
                                                              "A visited link"};
constexpr std::array<const char*, kElementCount> kToolTips{
    "Click to customise page title",        "Click to customise normal text.",
    "Click to customise webmaster details", "Click to customise unvisited links",
    "Click to customise active links",      "Click to customise visited links"};
// Where each sample label stands on the page, in pixels.
constexpr std::array<QPoint, kElementCount> kSamplePlaces{QPoint(12, 10),  QPoint(12, 42),
                                                          QPoint(12, 160), QPoint(12, 72),
                                                          QPoint(12, 96),  QPoint(12, 120)};

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Runs one step of a handler; its failure is dropped and the handler goes on.
template <class Step>
void skipErrors(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// The heading's picture: a small page with a title bar, lines of text and colour swatches.
class HeadingPicture : public QWidget {
  public:
    explicit HeadingPicture(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF page(4.5, 2.5, 30, 38);
        painter.setPen(QPen(QColor(96, 96, 96), 1));
        painter.setBrush(QColor(0, 0, 0xC0));
        painter.drawRect(page);
        painter.fillRect(QRectF(8, 6, 23, 5), Qt::white);
        painter.setPen(QPen(QColor(0xFF, 0xFF, 0x80), 1.5));
        for (int row = 0; row < 4; ++row) {
            const double y = 16 + row * 5;
            painter.drawLine(QPointF(8, y), QPointF(row == 3 ? 20 : 31, y));
        }
        const QColor swatches[] = {QColor(0xC0, 0, 0), QColor(0, 0x99, 0), QColor(0xFF, 0xCC, 0)};
        for (int i = 0; i < 3; ++i) {
            painter.setPen(QPen(QColor(64, 64, 64), 1));
            painter.setBrush(swatches[i]);
            painter.drawEllipse(QRectF(18.5 + i * 8, 31.5, 9, 9));
        }
    }
};

}  // namespace

frmMain::frmMain()
    : Form("frmMain", "Zalvo Page Designer"),
      Label1(named(new QLabel("Customise Page Designs", this), "Label1")),
      Label2(named(new QLabel("Welcome to Zalvo Page Designer. Select an item from the sample "
                              "below to change its font and colour settings.",
                              this),
                   "Label2")),
      Label3(named(new QLabel("Sample page layout:", this), "Label3")),
      Label4(named(new QLabel("To apply changes click 'Save'", this), "Label4")),
      picBackPage(named(new QFrame(this), "picBackPage")),
      lbl{},
      Line1(nullptr),
      Line2(nullptr),
      chkShowHline(
          named(new QCheckBox("Display horizontal line at page foot", this), "chkShowHline")),
      cmdSave(named(new QPushButton("Save", this), "cmdSave")),
      cmdCancel(named(new QPushButton("Cancel", this), "cmdCancel")),
      mnuPopup(named(new QMenu(this), "mnuPopup")),
      mnuFont(named(mnuPopup->addAction("&Font"), "mnuFont")),
      mnuColour(named(mnuPopup->addAction("&Colour"), "mnuColour")),
      style_(modMain::defaultStyle()) {
    ui::setClientSize(this, 480, 400);

    // The heading band with its picture.
    auto* band = named(new QFrame(this), "fraHeading");
    band->setAutoFillBackground(true);
    QPalette bandPalette = band->palette();
    bandPalette.setColor(QPalette::Window, Qt::white);
    band->setPalette(bandPalette);
    ui::place(band, 0, 0, 480, 56);
    band->lower();
    ui::place(new HeadingPicture(band), 428, 7, 44, 44);
    Label1->setFont(ui::windowFont("Arial", 12));
    QFont heading = Label1->font();
    heading.setBold(true);
    Label1->setFont(heading);
    ui::place(Label1, 16, 18, 360, 22);
    ui::makeEtchedLine(this, 0, 480, 57);

    Label2->setWordWrap(true);
    ui::place(Label2, 16, 68, 448, 30);
    ui::place(Label3, 16, 106, 200, 14);

    picBackPage->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picBackPage->setLineWidth(2);
    picBackPage->setAutoFillBackground(true);
    picBackPage->setToolTip("Click To Edit Background Colour");
    picBackPage->setCursor(Qt::ArrowCursor);
    ui::place(picBackPage, 16, 124, 448, 196);
    picBackPage->installEventFilter(this);

    static constexpr const char* kLabelNames[] = {"lbl0", "lbl1", "lbl2", "lbl3", "lbl4", "lbl5"};
    for (int i = 0; i < kElementCount; ++i) {
        const auto index = static_cast<size_t>(i);
        QLabel* label = named(new QLabel(kSampleTexts[index], picBackPage), kLabelNames[index]);
        label->setToolTip(kToolTips[index]);
        label->setCursor(Qt::PointingHandCursor);
        label->move(kSamplePlaces[index]);
        label->installEventFilter(this);
        lbl[index] = label;
    }
    // The sample line at the page foot: a dark line with a light one below it.
    Line1 = named(new ui::LineControl(picBackPage, QColor(128, 128, 128), 1), "Line1");
    Line2 = named(new ui::LineControl(picBackPage, QColor(255, 255, 255), 1), "Line2");
    Line1->setLine(12, 148, 436, 148);
    Line2->setLine(12, 149, 436, 149);

    ui::place(chkShowHline, 16, 328, 320, 17);
    chkShowHline->setChecked(style_.showHline != 0);
    ui::makeEtchedLine(this, 8, 472, 356);
    ui::place(Label4, 16, 372, 200, 14);
    ui::place(cmdSave, 304, 366, 75, 25);
    ui::place(cmdCancel, 389, 366, 75, 25);

    setTabOrder(chkShowHline, cmdSave);
    setTabOrder(cmdSave, cmdCancel);
    // Esc is Cancel, which asks before changes are discarded.
    ui::setCancelButton(cmdCancel);

    // The box's state changed by a click or by loading.
    on(chkShowHline, &QCheckBox::toggled, [this] { chkShowHline_Click(); });
    onClick(cmdSave, &frmMain::cmdSave_Click);
    onClick(cmdCancel, &frmMain::cmdCancel_Click);
    on(mnuFont, &QAction::triggered, [this] { mnuFont_Click(); });
    on(mnuColour, &QAction::triggered, [this] { mnuColour_Click(); });

    for (int i = 0; i < kElementCount; ++i) {
        showElement(i);
    }
    showBackground();
    Form_Load();
}

void frmMain::Form_Load() {
    const std::string path = modMain::pageStylesPath();
    bool load = true;
    if (auto problem = modMain::fileProblem(path)) {
        // A file read only in part would lose the rest at the next Save: say so first.
        warn("Error " + std::to_string(problem->error.number()),
             problem->error.description() +
                 (problem->readable ? "\rSaving replaces PageStyles.xml with what is shown." : ""));
        load = problem->readable;
    }
    PageStyle loaded = style_;
    std::optional<platform::Error> failure;
    if (load) {
        try {
            modMain::Load(modMain::styleReader(), path, loaded);
        } catch (const platform::Error& error) {
            failure = error;
        }
    }
    for (int i = 0; i < kElementCount; ++i) {
        style_.elements[static_cast<size_t>(i)] = loaded.elements[static_cast<size_t>(i)];
        showElement(i);
    }
    // A change of the box's state runs its click handling, as a click does.
    chkShowHline->setChecked(loaded.showHline != 0);
    style_.backColour = loaded.backColour;
    showBackground();
    if (failure) {
        warn("Error " + std::to_string(failure->number()), failure->description());
        return;
    }
    isDirty = false;
}

void frmMain::lbl_Click(int index) {
    skipErrors([&] {
        isDirty = true;
        selectedItem = static_cast<int16_t>(index);
    });
    skipErrors([&] {
        const QString name = q(modMain::sectionNames.at(static_cast<size_t>(index)));
        mnuColour->setText(name + " Colour");
        mnuFont->setText(name + " Font");
    });
    skipErrors([&] {
        if (index <= kWebmaster) {
            std::optional<int> chosen = ui::dialogs().popupMenu(
                {mnuFont->text().toStdString(), mnuColour->text().toStdString()});
            if (chosen == 0) {
                mnuFont_Click();
            } else if (chosen == 1) {
                mnuColour_Click();
            }
        } else {
            // Links have no font of their own: they follow the normal text.
            mnuColour_Click();
        }
    });
}

void frmMain::mnuColour_Click() {
    skipErrors([&] {
        ElementStyle& element = style_.elements.at(static_cast<size_t>(selectedItem));
        if (auto colour = ui::dialogs().chooseColour(element.colour, kColourFlags)) {
            element.colour = *colour;
            showElement(selectedItem);
        }
    });
}

void frmMain::mnuFont_Click() {
    skipErrors([&] {
        ElementStyle& element = style_.elements.at(static_cast<size_t>(selectedItem));
        const ui::FontChoice chosen =
            ui::dialogs().chooseFont({element.fontName, element.fontSize, element.fontBold,
                                      element.fontItalic, element.fontUnderline},
                                     kFontFlags);
        element.fontName = chosen.name;
        element.fontSize = static_cast<float>(chosen.size);
        element.fontBold = chosen.bold;
        element.fontItalic = chosen.italic;
        element.fontUnderline = selectedItem >= kWebmaster ? true : chosen.underline;
        showElement(selectedItem);
        if (selectedItem == kText) {
            for (int link : {kUnvisitedLink, kActiveLink, kVisitedLink}) {
                ElementStyle& e = style_.elements[static_cast<size_t>(link)];
                e.fontName = element.fontName;
                e.fontSize = element.fontSize;
                e.fontBold = element.fontBold;
                e.fontItalic = element.fontItalic;
                e.fontUnderline = true;
                showElement(link);
            }
        }
    });
}

void frmMain::picBackPage_Click() {
    isDirty = true;
    skipErrors([&] {
        if (auto colour = ui::dialogs().chooseColour(style_.backColour, kColourFlags)) {
            style_.backColour = *colour;
            showBackground();
        }
    });
}

void frmMain::chkShowHline_Click() {
    isDirty = true;
    skipErrors([&] {
        const bool on = chkShowHline->isChecked();
        style_.showHline = on ? 1 : 0;
        Line1->setVisible(on);
        Line2->setVisible(on);
    });
}

void frmMain::cmdSave_Click() {
    const modSave::SaveOutcome outcome = modSave::Save(
        modMain::styleReader(), style_, modMain::folder(), modMain::pageStylesPath(),
        [this](const std::string& title, const std::string& text) { warn(title, text); });
    if (outcome.saved) {
        isDirty = false;
        endProgram();
    }
}

void frmMain::cmdCancel_Click() {
    skipErrors([&] {
        if (!isDirty) {
            endProgram();
            return;
        }
        if (ui::dialogs().messageBox("Do you wish to discard your changes?", "Discard changes",
                                     ui::MessageButtons::YesNo,
                                     ui::MessageIcon::Question) == ui::MessageResult::Yes) {
            endProgram();
        }
    });
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick) {
        return Form::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (mouse->button() != Qt::LeftButton || widget == nullptr) {
        return Form::eventFilter(watched, event);
    }
    // A click is a release over the control it was pressed on; a label keeps its clicks
    // from the page below it.
    if (type == QEvent::MouseButtonRelease &&
        widget->rect().contains(mouse->position().toPoint())) {
        auto found = std::find(lbl.begin(), lbl.end(), widget);
        if (found != lbl.end()) {
            const int index = static_cast<int>(found - lbl.begin());
            guard([this, index] { lbl_Click(index); });
        } else if (widget == picBackPage) {
            guard([this] { picBackPage_Click(); });
        }
    }
    return true;
}

void frmMain::showElement(int index) {
    const ElementStyle& element = style_.elements[static_cast<size_t>(index)];
    QLabel* label = lbl[static_cast<size_t>(index)];
    // A face that is not installed shows in the nearest installed one; the model keeps the
    // name it was given.
    QFont font(q(element.fontName));
    font.setPointSizeF(std::clamp(static_cast<double>(element.fontSize), 1.0, 144.0));
    font.setBold(element.fontBold);
    font.setItalic(element.fontItalic);
    font.setUnderline(element.fontUnderline);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::toQColor(element.colour));
    label->setPalette(palette);
    label->adjustSize();
}

void frmMain::showBackground() {
    QPalette palette = picBackPage->palette();
    palette.setColor(QPalette::Window, ui::toQColor(style_.backColour));
    picBackPage->setPalette(palette);
}

void frmMain::warn(const std::string& title, const std::string& text) {
    ui::dialogs().messageBox(text, title, ui::MessageButtons::Ok, ui::MessageIcon::Exclamation);
}

void frmMain::endProgram() {
    ended_ = true;
    close();
}

}  // namespace quendo
