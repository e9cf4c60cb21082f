#include "mod_main.h"

#include <algorithm>
#include <optional>

#include "brisel/node_reader.h"
#include "host/plugin/own_folder.h"
#include "platform/text.h"

namespace morvit::modMain {

zalvo::plugin::HostServices host("Morvit");
std::vector<std::string> From(1);
std::vector<std::string> To(1);
std::vector<std::string> FromUpper(1);

namespace {

constexpr const char* kSettingsFile = "Morvit.xml";
constexpr const char* kRootName = "Morvit";
constexpr const char* kEntrySection = "Entry";
constexpr const char* kFromKey = "From";
constexpr const char* kToKey = "To";

// The entry number after k in a loop up to the last entry. Entry numbers are 16-bit, so the
// step past 32,767 overflows.
int16_t nextEntry(int16_t k, const char* source) {
    if (k == INT16_MAX) {
        throw platform::Error(platform::err::Overflow, source);
    }
    return static_cast<int16_t>(k + 1);
}

bool continuesCharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The number of characters of a UTF-8 text; a byte that continues no sequence counts as one.
int64_t characterCount(std::string_view text) {
    int64_t count = 0;
    for (char byte : text) {
        count += continuesCharacter(byte) ? 0 : 1;
    }
    return count;
}

// The first `count` characters of a UTF-8 text.
std::string firstCharacters(std::string_view text, int64_t count) {
    size_t end = 0;
    for (int64_t seen = 0; end < text.size(); ++end) {
        if (!continuesCharacter(text[end]) && seen++ == count) {
            break;
        }
    }
    return std::string(text.substr(0, end));
}

// A key of the current "Entry" section as text; a missing key is kept as empty text and its
// error is noted in `problem` (the first one only).
std::string readKey(brisel::INodeReader& reader, const char* key,
                    std::optional<platform::Error>& problem) {
    try {
        return reader.getSetting(key, platform::Variant::missing(), -1).toText();
    } catch (const platform::Error& e) {
        if (e.number() != platform::err::SettingNotFound) {
            throw;
        }
        if (!problem) {
            problem = e;
        }
        return {};
    }
}

void loadEntries(brisel::INodeReader& reader) {
    reader.parseFile(settingsPath());  // a missing file leaves an empty tree
    From.assign(1, std::string());
    To.assign(1, std::string());
    const int16_t n = reader.getOccurrances(kEntrySection);
    if (n <= 0) {
        return;
    }
    From.resize(static_cast<size_t>(n) + 1);
    To.resize(static_cast<size_t>(n) + 1);
    const std::vector<int16_t> sections = brisel::sectionNumbers(reader, kEntrySection);
    for (int16_t k = 1; k <= n; k = nextEntry(k, "Load")) {
        const auto index = static_cast<size_t>(k);
        const int16_t section = index <= sections.size() ? sections[index - 1] : int16_t{0};
        if (section == 0) {
            host.logError(platform::settingNotFoundError("getSetting", kFromKey));
            continue;
        }
        reader.enterSection(kEntrySection, section, true);
        std::optional<platform::Error> problem;
        From[index] = readKey(reader, kFromKey, problem);
        To[index] = readKey(reader, kToKey, problem);
        reader.exitSection();
        if (problem) {
            host.logError(*problem);
        }
    }
}

}  // namespace

void refreshUpperCase() {
    FromUpper.resize(From.size());
    for (size_t k = 0; k < From.size(); ++k) {
        FromUpper[k] = platform::toUpper(From[k]);
    }
}

int16_t entryCount() {
    return static_cast<int16_t>(To.size() - 1);
}

void addEntry(const std::string& from, const std::string& to) {
    if (entryCount() >= kMaxEntries) {
        throw platform::Error(platform::err::Overflow, "addEntry");
    }
    // Copies first and room in all three lists, so that a failure changes none of them.
    std::string fromText = from, toText = to, upper = platform::toUpper(from);
    for (auto* list : {&From, &To, &FromUpper}) {
        list->reserve(From.size() + 1);
    }
    From.push_back(std::move(fromText));
    To.push_back(std::move(toText));
    FromUpper.push_back(std::move(upper));
}

std::string asResource(std::string typed) {
    std::replace(typed.begin(), typed.end(), '/', '\\');
    return typed;
}

void removeEntry(int row) {
    if (row < 0 || row >= entryCount()) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "removeEntry");
    }
    From.erase(From.begin() + row + 1);
    To.erase(To.begin() + row + 1);
    if (FromUpper.size() == To.size() + 1) {
        FromUpper.erase(FromUpper.begin() + row + 1);
    } else {
        refreshUpperCase();
    }
}

std::string settingsPath() {
    return zalvo::plugin::ownFile(kSettingsFile);
}

void Load(brisel::INodeReader& reader) {
    // Whatever part of the table was read, requests see it.
    try {
        loadEntries(reader);
    } catch (...) {
        refreshUpperCase();
        throw;
    }
    refreshUpperCase();
}

void Rewrite(std::string& Resource, std::string& ActualPath) {
    if (FromUpper.size() != From.size()) {
        refreshUpperCase();
    }
    const int16_t n = entryCount();
    const std::string wanted = platform::toUpper(Resource);
    for (int16_t k = 1; k <= n; k = nextEntry(k, "Rewrite")) {
        if (FromUpper[static_cast<size_t>(k)] != wanted) {
            continue;
        }
        const std::string& from = From[static_cast<size_t>(k)];
        const std::string& to = To[static_cast<size_t>(k)];
        Resource = to;
        const int64_t kept = characterCount(ActualPath) - characterCount(from);
        if (kept < 0) {
            throw platform::Error(platform::err::InvalidCall, "Rewrite");
        }
        // The To text is a resource ("\" separated); the local path takes it with "/".
        ActualPath = firstCharacters(ActualPath, kept) + platform::replaceAll(to, "\\", "/");
        host.logEvent("Modified URL from \"" + from + "\" to \"" + to + "\"", false);
        return;
    }
}

void Save(brisel::INodeReader& reader) {
    reader.startNew(kRootName);
    const int16_t n = entryCount();
    for (int16_t k = 1; k <= n; k = nextEntry(k, "Save")) {
        reader.enterSection(kEntrySection, k, true);
        reader.saveSetting(kFromKey, From[static_cast<size_t>(k)], -1);
        reader.saveSetting(kToKey, To[static_cast<size_t>(k)], -1);
        reader.exitSection();
    }
    reader.saveFile(settingsPath());
}

}  // namespace morvit::modMain
