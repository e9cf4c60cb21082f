#pragma once
// modMain: the page style model. Six page elements, each with a colour and a font, a page
// background colour and a switch for the line at the page foot, kept in PageStyles.xml in
// Quendo's folder and read and written through the one node reader `styleReader`.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace brisel {
class INodeReader;
}

namespace quendo {

// A colour: red in bits 0-7, green in 8-15, blue in 16-23.
using Colour = uint32_t;

// The page elements, by index.
inline constexpr int kTitle = 0;
inline constexpr int kText = 1;
inline constexpr int kWebmaster = 2;
inline constexpr int kUnvisitedLink = 3;
inline constexpr int kActiveLink = 4;
inline constexpr int kVisitedLink = 5;
inline constexpr int kElementCount = 6;

// One element's properties.
struct ElementStyle {
    Colour colour = 0;
    std::string fontName;
    float fontSize = 10;  // points, possibly with a fraction
    bool fontBold = false;
    bool fontItalic = false;
    bool fontUnderline = false;
    bool operator==(const ElementStyle&) const = default;
};

struct PageStyle {
    std::array<ElementStyle, kElementCount> elements;
    int16_t showHline = 1;  // check-box state: 0 off, 1 on
    Colour backColour = 0;
    bool operator==(const PageStyle&) const = default;
};

namespace modMain {

// The elements' section names, by index; in lower case, the stems of their placeholders.
inline constexpr std::array<std::string_view, kElementCount> sectionNames{
    "Title", "Text", "Webmaster", "UnvisitedLink", "ActiveLink", "VisitedLink"};

// The values the window shows before anything is loaded: every default of the model.
PageStyle defaultStyle();

// The folder of Quendo's files: the executable's own unless setFolder chose another.
std::string folder();
void setFolder(std::string path);
// PageStyles.xml in that folder.
std::string pageStylesPath();

// The program's node reader, created on first use and kept until the program ends.
brisel::INodeReader& styleReader();

// Why PageStyles.xml at `path` would not be read whole: an unreadable file (its file
// error, `readable` false) or a text the reader stops in (error 1 with what stopped it and
// where). No value for a missing file or one that reads completely.
struct FileProblem {
    platform::Error error;
    bool readable;
};
std::optional<FileProblem> fileProblem(const std::string& path);

// Loads PageStyles.xml at `path` into `reader` (a missing file is created empty) and fills
// `style` from it, with the defaults for every key the file lacks; the sections missing
// from the file are appended. A file that holds no element reads as an empty root "Root".
// An error ends the loading at that point and passes to the
// caller: `style` then holds the values read so far, and the reader's cursor is on the root.
void Load(brisel::INodeReader& reader, const std::string& path, PageStyle& style);

// Writes `style` into the reader's tree: each element's six keys in its section, then
// "showhline" and "backcolour" at the root. Keys and sections already there keep their
// places. An error passes to the caller with the cursor on the root.
void Store(brisel::INodeReader& reader, const PageStyle& style);

// A font size as stored: the shortest text that reads back as the same size ("12", "9.75").
std::string formatFontSize(float points);

}  // namespace modMain
}  // namespace quendo
