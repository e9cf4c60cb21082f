#pragma once
// modSave: the five page templates generated from their sources with the values of the page
// style model, and Save, which stores the model, generates the templates and writes
// PageStyles.xml.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mod_main.h"

namespace brisel {
class INodeReader;
}

namespace quendo::modSave {

struct TemplatePair {
    std::string_view source;
    std::string_view output;
};
// The pages in the order they are generated, as file names in Quendo's folder.
inline constexpr std::array<TemplatePair, 5> templatePairs{{{"Template.src", "Template.htm"},
                                                            {"Console.src", "Console.htm"},
                                                            {"Upload.src", "Upload.htm"},
                                                            {"Form.src", "Form.htm"},
                                                            {"Confirm.src", "Confirm.htm"}}};

// Where warnings go: a title and a text (the window shows a warning box).
using Warn = std::function<void(const std::string& title, const std::string& text)>;

// "#RRGGBB" of a colour value.
std::string ColourToHtml(int32_t colour);
// The HTML font size, 0 to 7, of a whole number of points.
int16_t PointsToHtmlSize(int16_t points);

// Writes the page at `outputPath`: the source's text with every placeholder replaced by the
// reader's values. A failure stops the page (an existing output is left as it was) and is
// reported through `warn`; the result says whether the page was written.
bool ApplyTemplate(brisel::INodeReader& reader, const std::string& sourcePath,
                   const std::string& outputPath, const Warn& warn);

struct SaveOutcome {
    bool saved = false;   // the model was stored and PageStyles.xml written
    int failedPages = 0;  // templates that could not be generated
};

// Stores `style` into the reader, generates the five pages in `folder` and writes the
// reader's tree to `pageStylesPath`. A failing page is reported and the others go on; a
// failure to store or to write PageStyles.xml is reported and ends the save.
SaveOutcome Save(brisel::INodeReader& reader, const PageStyle& style, const std::string& folder,
                 const std::string& pageStylesPath, const Warn& warn);

}  // namespace quendo::modSave
