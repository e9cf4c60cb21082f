#include "mod_save.h"

#include "brisel/node_reader.h"
#include "page_places.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace quendo::modSave {

namespace {

constexpr std::array<std::string_view, 6> kKeys{"colour",   "fontname",   "fontsize",
                                                "fontbold", "fontitalic", "fontunderline"};

// Generated pages are read by other programs (the package plugin reads Template.htm).
constexpr unsigned kPageMode = 0644;

std::string warningTitle(const platform::Error& error) {
    return "Error " + std::to_string(error.number());
}

// The text with the placeholder of `key` replaced for a stored value. Colours and sizes are
// made here and are safe anywhere; a stored text (the font name, the True or False of the
// styles) is escaped for each place it lands in, or refused where it cannot be.
std::string replaced(const std::string& text, const std::string& placeholder, std::string_view key,
                     const platform::Variant& value, std::string_view section) {
    if (key == "colour") {
        return platform::replaceAll(text, placeholder, ColourToHtml(value.toInt32()));
    }
    if (key == "fontsize") {
        return platform::replaceAll(text, placeholder,
                                    std::to_string(PointsToHtmlSize(value.toInt16())));
    }
    return pagePlaces::replaceEscaped(text, placeholder, value.toText(),
                                      "\"" + std::string(key) + "\" of " + std::string(section));
}

}  // namespace

std::string ColourToHtml(int32_t colour) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto value = static_cast<uint32_t>(colour);
    std::string html = "#";
    for (int shift : {0, 8, 16}) {
        const uint32_t component = (value >> shift) & 0xFF;
        html += kDigits[component >> 4];
        html += kDigits[component & 0xF];
    }
    return html;
}

int16_t PointsToHtmlSize(int16_t points) {
    struct Step {
        int16_t upTo;
        int16_t size;
    };
    static constexpr Step kSteps[] = {{6, 0}, {8, 1}, {10, 2}, {12, 3}, {14, 4}, {18, 5}, {24, 6}};
    for (const Step& step : kSteps) {
        if (points <= step.upTo) {
            return step.size;
        }
    }
    return 7;
}

bool ApplyTemplate(brisel::INodeReader& reader, const std::string& sourcePath,
                   const std::string& outputPath, const Warn& warn) {
    try {
        std::string text = platform::readFile(sourcePath);
        for (std::string_view section : modMain::sectionNames) {
            const std::string stem = "$" + platform::toLower(section);
            reader.enterSection(std::string(section));
            for (std::string_view key : kKeys) {
                platform::Variant value = reader.getSetting(std::string(key));
                text = replaced(text, stem + std::string(key), key, value, section);
            }
            reader.exitSection();
        }
        text = platform::replaceAll(text, "$backcolour",
                                    ColourToHtml(reader.getSetting("backcolour").toInt32()));
        if (reader.getSetting("showhline").toDouble() == 0) {
            text = platform::replaceAll(text, "$hline", "");
        }
        platform::writeFileAtomic(outputPath, text, kPageMode);
        return true;
    } catch (const platform::Error& error) {
        // A failure inside a section must not leave the next page starting there.
        reader.goToRoot();
        warn(warningTitle(error),
             "An error occured whilst applying the changes.\r" + error.description());
        return false;
    }
}

SaveOutcome Save(brisel::INodeReader& reader, const PageStyle& style, const std::string& folder,
                 const std::string& pageStylesPath, const Warn& warn) {
    SaveOutcome outcome;
    auto saveFailed = [&](const platform::Error& error) {
        warn(warningTitle(error),
             "An error occured whilst saving the changes.\r" + error.description());
    };
    try {
        modMain::Store(reader, style);
    } catch (const platform::Error& error) {
        saveFailed(error);
        return outcome;
    }
    for (const TemplatePair& pair : templatePairs) {
        if (!ApplyTemplate(reader, platform::joinPath(folder, pair.source),
                           platform::joinPath(folder, pair.output), warn)) {
            ++outcome.failedPages;
        }
    }
    try {
        reader.saveFile(pageStylesPath);
    } catch (const platform::Error& error) {
        saveFailed(error);
        return outcome;
    }
    outcome.saved = true;
    return outcome;
}

}  // namespace quendo::modSave
