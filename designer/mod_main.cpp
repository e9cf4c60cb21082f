#include "mod_main.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "brisel/node_reader.h"
#include "platform/files.h"
#include "platform/variant.h"

namespace quendo::modMain {

namespace {

using platform::Variant;

constexpr const char* kSource = "Quendo";

constexpr std::array<Colour, kElementCount> kDefaultColours{0xFFFFFF, 0xFFFFFF, 0xFFFF80,
                                                            0xFFFF80, 0xFFFFFF, 0xFFFF80};
constexpr Colour kDefaultBackColour = 0xC00000;

std::string& folderOverride() {
    static std::string path;
    return path;
}

std::string name(int element) {
    return std::string(sectionNames[static_cast<size_t>(element)]);
}

// A colour is stored as the signed 32-bit number that holds it.
Colour toColour(const Variant& value) {
    return static_cast<Colour>(value.toInt32());
}

// A font size is a 32-bit float: a number beyond its range overflows.
float toSingle(const Variant& value) {
    double points = value.toDouble();
    if (std::fabs(points) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw platform::Error(platform::err::Overflow, kSource);
    }
    return static_cast<float>(points);
}

// The check box knows the states off (0) and on (1).
int16_t toCheckState(const Variant& value) {
    int16_t state = value.toInt16();
    if (state != 0 && state != 1) {
        throw platform::Error(platform::err::InvalidCall, kSource,
                              std::string(platform::describeError(platform::err::InvalidCall)) +
                                  ": showhline is " + std::to_string(state) + ", not 0 or 1");
    }
    return state;
}

// A text that holds no element (an empty file, blank lines) reads as a root without a name,
// and a root without a name is written back as an empty "Root": everything stored under it
// would be gone after the next save. Its members are moved under a root named "Root".
void nameTheRoot(brisel::INodeReader& reader) {
    const std::string text = reader.makeXML();
    // A nameless root is written as "<>", its members' lines, CR LF and "</>".
    if (!text.starts_with("<>")) {
        return;
    }
    reader.loadXML("<Root>" + text.substr(2, text.size() - 5) + "</Root>");
}

// Runs `steps`; on an error the cursor goes back to the root before the error passes on, so
// that the next operation does not start inside a section.
template <class Steps>
void fromRoot(brisel::INodeReader& reader, Steps&& steps) {
    try {
        steps();
    } catch (...) {
        reader.goToRoot();
        throw;
    }
}

}  // namespace

PageStyle defaultStyle() {
    PageStyle style;
    for (int i = 0; i < kElementCount; ++i) {
        ElementStyle& e = style.elements[static_cast<size_t>(i)];
        e.colour = kDefaultColours[static_cast<size_t>(i)];
        e.fontName = "Verdana";
        e.fontSize = i == kTitle ? 12 : 10;
        e.fontBold = i == kTitle;
        e.fontItalic = i == kWebmaster;
        e.fontUnderline = i >= kWebmaster;
    }
    style.showHline = 1;
    style.backColour = kDefaultBackColour;
    return style;
}

std::string folder() {
    if (!folderOverride().empty()) {
        return folderOverride();
    }
    return PLATFORM_OWN_FOLDER();
}

void setFolder(std::string path) {
    folderOverride() = std::move(path);
}

std::string pageStylesPath() {
    return platform::joinPath(folder(), "PageStyles.xml");
}

brisel::INodeReader& styleReader() {
    static std::shared_ptr<brisel::INodeReader> reader = brisel::newNodeReader();
    return *reader;
}

std::optional<FileProblem> fileProblem(const std::string& path) {
    if (!platform::fileExists(path)) {
        return std::nullopt;
    }
    std::string text;
    try {
        text = platform::readFile(path);
    } catch (const platform::Error& error) {
        return FileProblem{error, false};
    }
    if (auto problem = brisel::findParseProblem(text)) {
        const platform::Error& e = problem->error;
        return FileProblem{
            platform::Error(e.number(), e.source(),
                            e.description() + " (at byte " + std::to_string(problem->offset) +
                                " of " + path + ")"),
            true};
    }
    return std::nullopt;
}

void Load(brisel::INodeReader& reader, const std::string& path, PageStyle& style) {
    // The result tells only whether the file was read; then the tree is the file's.
    if (reader.parseFile(path)) {
        nameTheRoot(reader);
    }
    fromRoot(reader, [&] {
        for (int i = 0; i < kElementCount; ++i) {
            ElementStyle& e = style.elements[static_cast<size_t>(i)];
            reader.enterSection(name(i));
            e.fontName = reader.getSetting("fontname", "Verdana").toText();
            e.fontItalic = reader.getSetting("fontitalic", false).toBool();
            e.fontUnderline = reader.getSetting("fontunderline", false).toBool();
            reader.exitSection();
        }
        for (int i = 0; i < kElementCount; ++i) {
            ElementStyle& e = style.elements[static_cast<size_t>(i)];
            reader.enterSection(name(i));
            e.fontSize = toSingle(reader.getSetting("fontsize", i == kTitle ? 12.0 : 10.0));
            e.fontBold = reader.getSetting("fontbold", i == kTitle).toBool();
            if (i == kWebmaster) {
                e.fontItalic = reader.getSetting("fontitalic", true).toBool();
            }
            e.colour = toColour(reader.getSetting(
                "colour", static_cast<int64_t>(kDefaultColours[static_cast<size_t>(i)])));
            // The webmaster details and the links are always underlined.
            if (i >= kWebmaster) {
                e.fontUnderline = true;
            }
            reader.exitSection();
        }
        style.showHline = toCheckState(reader.getSetting("showhline", 1));
        style.backColour =
            toColour(reader.getSetting("backcolour", static_cast<int64_t>(kDefaultBackColour)));
    });
}

void Store(brisel::INodeReader& reader, const PageStyle& style) {
    fromRoot(reader, [&] {
        for (int i = 0; i < kElementCount; ++i) {
            const ElementStyle& e = style.elements[static_cast<size_t>(i)];
            reader.enterSection(name(i));
            reader.saveSetting("colour", static_cast<int64_t>(static_cast<int32_t>(e.colour)));
            reader.saveSetting("fontname", e.fontName);
            reader.saveSetting("fontsize", formatFontSize(e.fontSize));
            reader.saveSetting("fontbold", e.fontBold);
            reader.saveSetting("fontitalic", e.fontItalic);
            reader.saveSetting("fontunderline", e.fontUnderline);
            reader.exitSection();
        }
        reader.saveSetting("showhline", static_cast<int64_t>(style.showHline));
        reader.saveSetting("backcolour",
                           static_cast<int64_t>(static_cast<int32_t>(style.backColour)));
    });
}

std::string formatFontSize(float points) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, points);
    if (ec != std::errc()) {
        throw platform::Error(platform::err::Overflow, kSource);
    }
    return std::string(buffer, end);
}

}  // namespace quendo::modMain
