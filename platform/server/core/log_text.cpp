// Texts as the logs hold them: event lines cut to length, one-line log text, CSV fields.

#include "core/logs.h"

#include "platform/text.h"

namespace zalvo::server {
namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte no sequence starts with.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

std::string shortenEventText(std::string_view text) {
    if (text.size() <= kMaxEventText) {
        return std::string(text);
    }
    // Cut at a character's start, so that the line stays valid UTF-8.
    size_t cut = kMaxEventText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size() - cut) +
           " more bytes left out)";
}

std::string sanitiseLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = sequenceLength(c);
        if (length == 1) {
            out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        std::string_view sequence = text.substr(i, length);
        if (length == 0 || sequence.size() < length || !platform::isValidUtf8(sequence)) {
            out += '?';
            ++i;
            continue;
        }
        bool c1 = c == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
        bool separator = sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
        if (c1 || separator) {
            out += '?';
        } else {
            out += sequence;
        }
        i += length;
    }
    return out;
}

std::string csvField(std::string_view input) {
    std::string guarded;
    if (!input.empty() && std::string_view("=+-@").find(input.front()) != std::string_view::npos) {
        guarded = "'" + std::string(input);
        input = guarded;
    }
    std::string_view field = input;
    bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                 (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        return std::string(field);
    }
    return "\"" + platform::replaceAll(field, "\"", "\"\"") + "\"";
}

std::string csvRow(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            row += ',';
        }
        row += csvField(fields[i]);
    }
    return row + "\r\n";
}

}  // namespace zalvo::server
