#include "platform/ui/scripted_dialogs.h"

#include <utility>

namespace platform::ui {

const char* dialogKindName(DialogKind kind) {
    switch (kind) {
        case DialogKind::InputBox:
            return "input box";
        case DialogKind::MessageBox:
            return "message box";
        case DialogKind::Colour:
            return "colour dialog";
        case DialogKind::Font:
            return "font dialog";
        case DialogKind::Folder:
            return "folder picker";
        case DialogKind::PopupMenu:
            return "pop-up menu";
    }
    return "dialog";
}

ScriptedDialogs& ScriptedDialogs::expectInput(std::string answer) {
    queue_.push_back({DialogKind::InputBox, std::move(answer)});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectMessage(MessageResult answer) {
    queue_.push_back({DialogKind::MessageBox, answer});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectColour(std::optional<ColourValue> answer) {
    queue_.push_back({DialogKind::Colour, answer});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectFont(std::optional<FontChoice> answer) {
    queue_.push_back({DialogKind::Font, std::move(answer)});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectFolder(std::string answer) {
    queue_.push_back({DialogKind::Folder, std::move(answer)});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectPopupMenu(std::optional<int> answer) {
    queue_.push_back({DialogKind::PopupMenu, answer});
    return *this;
}

void ScriptedDialogs::setFailureHandler(std::function<void(const std::string&)> handler) {
    failureHandler_ = std::move(handler);
}

ScriptedDialogs::Answer ScriptedDialogs::next(DialogCall call) {
    DialogKind kind = call.kind;
    std::string shown = call.text.empty() ? call.title : call.text;
    calls_.push_back(std::move(call));
    if (!queue_.empty() && queue_.front().kind == kind) {
        Answer answer = std::move(queue_.front().answer);
        queue_.pop_front();
        return answer;
    }
    std::string message = std::string("unexpected ") + dialogKindName(kind) + " \"" + shown +
                          "\"; expected " +
                          (queue_.empty() ? std::string("no dialog")
                                          : std::string(dialogKindName(queue_.front().kind)));
    failures_.push_back(message);
    if (failureHandler_) {
        failureHandler_(message);
    }
    throw UnexpectedDialog(message);
}

std::string ScriptedDialogs::inputBox(const std::string& prompt, const std::string& title,
                                      const std::string& preset) {
    DialogCall call;
    call.kind = DialogKind::InputBox;
    call.text = prompt;
    call.title = title;
    call.preset = preset;
    return std::get<std::string>(next(std::move(call)));
}

MessageResult ScriptedDialogs::messageBox(const std::string& text, const std::string& title,
                                          MessageButtons buttons, MessageIcon icon) {
    DialogCall call;
    call.kind = DialogKind::MessageBox;
    call.text = text;
    call.title = title;
    call.buttons = buttons;
    call.icon = icon;
    auto answer = std::get<MessageResult>(next(std::move(call)));
    // An Ok box can only be answered Ok.
    return buttons == MessageButtons::Ok ? MessageResult::Ok : answer;
}

std::optional<ColourValue> ScriptedDialogs::chooseColour(ColourValue start, int32_t flags) {
    DialogCall call;
    call.kind = DialogKind::Colour;
    call.startColour = start;
    call.flags = flags;
    return std::get<std::optional<ColourValue>>(next(std::move(call)));
}

FontChoice ScriptedDialogs::chooseFont(const FontChoice& start, int32_t flags) {
    DialogCall call;
    call.kind = DialogKind::Font;
    call.startFont = start;
    call.flags = flags;
    auto answer = std::get<std::optional<FontChoice>>(next(std::move(call)));
    if (!answer) {
        return start;
    }
    // As with the real dialog: without effects there is no underline choice.
    if ((flags & kFontEffects) == 0) {
        answer->underline = start.underline;
    }
    return *answer;
}

std::string ScriptedDialogs::BrowseForFolder(QWidget* /*owner*/, const std::string& title) {
    DialogCall call;
    call.kind = DialogKind::Folder;
    call.title = title;
    return std::get<std::string>(next(std::move(call)));
}

std::optional<int> ScriptedDialogs::popupMenu(const std::vector<std::string>& captions) {
    DialogCall call;
    call.kind = DialogKind::PopupMenu;
    call.captions = captions;
    auto answer = std::get<std::optional<int>>(next(std::move(call)));
    if (answer && (*answer < 0 || static_cast<size_t>(*answer) >= captions.size())) {
        std::string message = "pop-up menu answer " + std::to_string(*answer) +
                              " is not one of its " + std::to_string(captions.size()) + " entries";
        failures_.push_back(message);
        if (failureHandler_) {
            failureHandler_(message);
        }
        throw UnexpectedDialog(message);
    }
    return answer;
}

}  // namespace platform::ui
