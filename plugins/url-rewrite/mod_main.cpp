#include "mod_main.h"

#include <optional>

#include "brisel/node_reader.h"
#include "host/plugin/own_folder.h"
#include "platform/text.h"

namespace morvit::modMain {

zalvo::plugin::HostServices host("Morvit");
std::vector<std::string> From(1);
std::vector<std::string> To(1);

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

}  // namespace

int16_t entryCount() {
    return static_cast<int16_t>(To.size() - 1);
}

void addEntry(const std::string& from, const std::string& to) {
    if (entryCount() >= kMaxEntries) {
        throw platform::Error(platform::err::Overflow, "addEntry");
    }
    From.push_back(from);
    To.push_back(to);
}

void removeEntry(int row) {
    if (row < 0 || row >= entryCount()) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "removeEntry");
    }
    From.erase(From.begin() + row + 1);
    To.erase(To.begin() + row + 1);
}

std::string settingsPath() {
    return zalvo::plugin::ownFile(kSettingsFile);
}

void Load(brisel::INodeReader& reader) {
    reader.parseFile(settingsPath());  // a missing file leaves an empty tree
    From.assign(1, std::string());
    To.assign(1, std::string());
    const int16_t n = reader.getOccurrances(kEntrySection);
    if (n <= 0) {
        return;
    }
    From.resize(static_cast<size_t>(n) + 1);
    To.resize(static_cast<size_t>(n) + 1);
    for (int16_t k = 1; k <= n; k = nextEntry(k, "Load")) {
        reader.enterSection(kEntrySection, k, true);
        std::optional<platform::Error> problem;
        From[static_cast<size_t>(k)] = readKey(reader, kFromKey, problem);
        To[static_cast<size_t>(k)] = readKey(reader, kToKey, problem);
        reader.exitSection();
        if (problem) {
            host.logError(*problem);
        }
    }
}

void Rewrite(std::string& Resource, std::string& ActualPath) {
    const int16_t n = entryCount();
    const std::string wanted = platform::toUpper(Resource);
    for (int16_t k = 1; k <= n; k = nextEntry(k, "Rewrite")) {
        const std::string& from = From[static_cast<size_t>(k)];
        const std::string& to = To[static_cast<size_t>(k)];
        if (platform::toUpper(from) != wanted) {
            continue;
        }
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
