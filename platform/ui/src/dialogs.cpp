#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QCursor>
#include <QFileDialog>
#include <QFontDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include "platform/ui/window.h"

namespace platform::ui {
namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Dialogs belong to the window that is active when they open.
QWidget* activeOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return QApplication::activeWindow();
}

class QtDialogs : public Dialogs {
  public:
    std::string inputBox(const std::string& prompt, const std::string& title,
                         const std::string& preset) override {
        bool ok = false;
        QString answer = QInputDialog::getText(activeOwner(), q(title), q(prompt),
                                               QLineEdit::Normal, q(preset), &ok);
        return ok ? answer.toStdString() : std::string();
    }

    MessageResult messageBox(const std::string& text, const std::string& title,
                             MessageButtons buttons, MessageIcon icon) override {
        QMessageBox box(
            icon == MessageIcon::Question ? QMessageBox::Question : QMessageBox::Warning, q(title),
            q(text), QMessageBox::NoButton, activeOwner());
        if (buttons == MessageButtons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        int chosen = box.exec();
        if (buttons == MessageButtons::Ok) {
            return MessageResult::Ok;
        }
        return chosen == QMessageBox::Yes ? MessageResult::Yes : MessageResult::No;
    }

    std::optional<ColourValue> chooseColour(ColourValue start, int32_t flags) override {
        // Without kColourRgbInit the dialog starts from black. Qt's dialog always shows its
        // custom colours, which is what kColourFullOpen asks for.
        QColor initial = (flags & kColourRgbInit) != 0 ? toQColor(start) : QColor(Qt::black);
        QColor chosen = QColorDialog::getColor(initial, activeOwner());
        if (!chosen.isValid()) {
            return std::nullopt;
        }
        return fromQColor(chosen);
    }

    FontChoice chooseFont(const FontChoice& start, int32_t flags) override {
        QFont initial(q(start.name));
        if (start.size > 0) {
            initial.setPointSizeF(start.size);
        }
        initial.setBold(start.bold);
        initial.setItalic(start.italic);
        initial.setUnderline(start.underline);
        QFontDialog dialog(initial, activeOwner());
        dialog.setOption(QFontDialog::DontUseNativeDialog);
        if ((flags & kFontEffects) == 0) {
            // Qt's dialog has no option to leave its effects out: the group of their check
            // boxes (strikeout, underline) is hidden instead.
            for (auto* group : dialog.findChildren<QGroupBox*>()) {
                if (!group->findChildren<QCheckBox*>().isEmpty()) {
                    group->hide();
                }
            }
        }
        if (dialog.exec() != QDialog::Accepted) {
            return start;
        }
        QFont chosen = dialog.selectedFont();
        FontChoice result;
        result.name = chosen.family().toStdString();
        result.size = chosen.pointSizeF() > 0 ? chosen.pointSizeF() : start.size;
        result.bold = chosen.bold();
        result.italic = chosen.italic();
        result.underline = (flags & kFontEffects) != 0 ? chosen.underline() : start.underline;
        return result;
    }

    std::string BrowseForFolder(QWidget* owner, const std::string& title) override {
        QString path = QFileDialog::getExistingDirectory(owner ? owner : activeOwner(), q(title));
        return path.toStdString();
    }

    std::optional<int> popupMenu(const std::vector<std::string>& captions) override {
        QMenu menu(activeOwner());
        std::vector<QAction*> actions;
        for (const auto& caption : captions) {
            actions.push_back(menu.addAction(q(caption)));
        }
        QAction* chosen = menu.exec(QCursor::pos());
        for (size_t i = 0; i < actions.size(); ++i) {
            if (actions[i] == chosen) {
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
};

std::shared_ptr<Dialogs>& current() {
    static std::shared_ptr<Dialogs> implementation;
    return implementation;
}

}  // namespace

std::shared_ptr<Dialogs> makeQtDialogs() {
    return std::make_shared<QtDialogs>();
}

Dialogs& dialogs() {
    auto& implementation = current();
    if (!implementation) {
        implementation = makeQtDialogs();
    }
    return *implementation;
}

std::shared_ptr<Dialogs> setDialogs(std::shared_ptr<Dialogs> implementation) {
    auto previous = std::move(current());
    current() = std::move(implementation);
    return previous;
}

}  // namespace platform::ui
