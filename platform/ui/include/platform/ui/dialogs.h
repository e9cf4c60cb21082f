#pragma once
// The system dialogs every window uses: input box, message box, colour and font dialogs,
// folder picker and pop-up menu. Windows never open a dialog themselves; they call
// platform::ui::dialogs(), which is the Qt implementation for people and a scripted one in
// tests. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace platform::ui {

// A colour in the system's 32-bit form: red in bits 0-7, green in 8-15, blue in 16-23.
using ColourValue = uint32_t;

// Colour dialog flags: start from the given colour; show the custom-colour part at once.
inline constexpr int32_t kColourRgbInit = 0x1;
inline constexpr int32_t kColourFullOpen = 0x2;
// Font dialog flags: screen fonts, printer fonts, offer effects (underline), only fonts that
// exist.
inline constexpr int32_t kFontScreenFonts = 0x1;
inline constexpr int32_t kFontPrinterFonts = 0x2;
inline constexpr int32_t kFontEffects = 0x100;
inline constexpr int32_t kFontForceFontExist = 0x10000;

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { Exclamation, Question };
enum class MessageResult { Ok, Yes, No };

struct FontChoice {
    std::string name;
    double size = 8;  // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const FontChoice&) const = default;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // A text-entry prompt; the typed text, or "" when cancelled.
    virtual std::string inputBox(const std::string& prompt, const std::string& title,
                                 const std::string& preset) = 0;
    // The button the user chose (Ok for the Ok box; Yes or No for the Yes/No box).
    virtual MessageResult messageBox(const std::string& text, const std::string& title,
                                     MessageButtons buttons, MessageIcon icon) = 0;
    // The chosen colour, or no value when cancelled.
    virtual std::optional<ColourValue> chooseColour(ColourValue start, int32_t flags) = 0;
    // The chosen font; the start values when cancelled. Without kFontEffects the dialog
    // offers no underline choice and the start's underline comes back.
    virtual FontChoice chooseFont(const FontChoice& start, int32_t flags) = 0;
    // The chosen folder's full path, or "" when cancelled.
    virtual std::string BrowseForFolder(QWidget* owner, const std::string& title) = 0;
    // A pop-up menu at the mouse position; the 0-based index of the chosen entry, or no value
    // when the menu was dismissed.
    virtual std::optional<int> popupMenu(const std::vector<std::string>& captions) = 0;
};

// The implementation windows use now: the Qt dialogs unless a test replaced them.
Dialogs& dialogs();
// Replaces the implementation (nullptr restores the Qt dialogs); returns the previous one.
std::shared_ptr<Dialogs> setDialogs(std::shared_ptr<Dialogs> implementation);
// The Qt implementation.
std::shared_ptr<Dialogs> makeQtDialogs();

// Installs an implementation for the lifetime of the guard and restores the previous one.
class ScopedDialogs {
  public:
    explicit ScopedDialogs(std::shared_ptr<Dialogs> implementation)
        : previous_(setDialogs(std::move(implementation))) {}
    ~ScopedDialogs() { setDialogs(std::move(previous_)); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

  private:
    std::shared_ptr<Dialogs> previous_;
};

}  // namespace platform::ui
