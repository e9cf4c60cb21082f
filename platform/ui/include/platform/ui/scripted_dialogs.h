#pragma once
// Dialogs for tests: every dialog is answered from a queue of expected answers, in order,
// and nothing is ever shown. A dialog that opens when the queue is empty, or whose kind is
// not the one expected next, is a failure: it is recorded, reported to the failure handler
// (a test installs one that fails the test) and thrown as UnexpectedDialog.

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/dialogs.h"

namespace platform::ui {

enum class DialogKind { InputBox, MessageBox, Colour, Font, Folder, PopupMenu };
const char* dialogKindName(DialogKind kind);

class UnexpectedDialog : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// What a dialog was opened with, for the test to check.
struct DialogCall {
    DialogKind kind = DialogKind::InputBox;
    std::string text;    // prompt or message text
    std::string title;   // title (input box, message box, folder picker)
    std::string preset;  // preset answer of the input box
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::Exclamation;
    ColourValue startColour = 0;
    FontChoice startFont;
    int32_t flags = 0;
    std::vector<std::string> captions;  // pop-up menu entries
};

class ScriptedDialogs : public Dialogs {
  public:
    // Queue the answer of the next dialog. std::nullopt (or "" for text) stands for Cancel.
    ScriptedDialogs& expectInput(std::string answer);
    ScriptedDialogs& expectMessage(MessageResult answer);
    ScriptedDialogs& expectColour(std::optional<ColourValue> answer);
    ScriptedDialogs& expectFont(std::optional<FontChoice> answer);
    ScriptedDialogs& expectFolder(std::string answer);
    ScriptedDialogs& expectPopupMenu(std::optional<int> answer);

    // Called with the message of every failure, in addition to recording it.
    void setFailureHandler(std::function<void(const std::string&)> handler);

    const std::vector<DialogCall>& calls() const { return calls_; }
    const std::vector<std::string>& failures() const { return failures_; }
    // Answers queued and not yet asked for.
    size_t pending() const { return queue_.size(); }

    std::string inputBox(const std::string& prompt, const std::string& title,
                         const std::string& preset) override;
    MessageResult messageBox(const std::string& text, const std::string& title,
                             MessageButtons buttons, MessageIcon icon) override;
    std::optional<ColourValue> chooseColour(ColourValue start, int32_t flags) override;
    FontChoice chooseFont(const FontChoice& start, int32_t flags) override;
    std::string BrowseForFolder(QWidget* owner, const std::string& title) override;
    std::optional<int> popupMenu(const std::vector<std::string>& captions) override;

  private:
    using Answer = std::variant<std::string, MessageResult, std::optional<ColourValue>,
                                std::optional<FontChoice>, std::optional<int>>;
    struct Expected {
        DialogKind kind;
        Answer answer;
    };
    // Records the call and takes the next answer; a failure when it is not of `call.kind`.
    Answer next(DialogCall call);

    std::deque<Expected> queue_;
    std::vector<DialogCall> calls_;
    std::vector<std::string> failures_;
    std::function<void(const std::string&)> failureHandler_;
};

}  // namespace platform::ui
