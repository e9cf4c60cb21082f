#include "mod_main.h"

#include <algorithm>
#include <optional>

#include "brisel/node_reader.h"
#include "host/plugin/own_folder.h"
#include "platform/text.h"

namespace morvit {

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

void loadEntries(brisel::INodeReader& reader, const std::string& path, LoadedTable& loaded) {
    RewriteTable& table = loaded.table;
    reader.parseFile(path);  // a missing file leaves an empty tree
    const int16_t n = reader.getOccurrances(kEntrySection);
    if (n <= 0) {
        return;
    }
    table.From.resize(static_cast<size_t>(n) + 1);
    table.To.resize(static_cast<size_t>(n) + 1);
    const std::vector<int16_t> sections = brisel::sectionNumbers(reader, kEntrySection);
    for (int16_t k = 1; k <= n; k = nextEntry(k, "Load")) {
        const auto index = static_cast<size_t>(k);
        const int16_t section = index <= sections.size() ? sections[index - 1] : int16_t{0};
        if (section == 0) {
            loaded.errors.push_back(platform::settingNotFoundError("getSetting", kFromKey));
            continue;
        }
        reader.enterSection(kEntrySection, section, true);
        std::optional<platform::Error> problem;
        table.From[index] = readKey(reader, kFromKey, problem);
        table.To[index] = readKey(reader, kToKey, problem);
        reader.exitSection();
        if (problem) {
            loaded.errors.push_back(*problem);
        }
    }
}

}  // namespace

int16_t RewriteTable::entryCount() const {
    return static_cast<int16_t>(To.size() - 1);
}

void RewriteTable::addEntry(const std::string& from, const std::string& to) {
    if (entryCount() >= kMaxEntries) {
        throw platform::Error(platform::err::Overflow, "addEntry");
    }
    // Copies first and room in both lists, so that a failure changes neither.
    std::string fromText = from, toText = to;
    From.reserve(From.size() + 1);
    To.reserve(To.size() + 1);
    From.push_back(std::move(fromText));
    To.push_back(std::move(toText));
}

void RewriteTable::removeEntry(int row) {
    if (row < 0 || row >= entryCount()) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "removeEntry");
    }
    From.erase(From.begin() + row + 1);
    To.erase(To.begin() + row + 1);
}

std::string asResource(std::string typed) {
    std::replace(typed.begin(), typed.end(), '/', '\\');
    return typed;
}

LoadedTable loadTable(brisel::INodeReader& reader, const std::string& path) {
    LoadedTable loaded;
    try {
        loadEntries(reader, path, loaded);
    } catch (...) {
        loaded.errors.push_back(platform::errorFrom(std::current_exception(), "Load"));
    }
    return loaded;
}

void saveTable(const RewriteTable& table, brisel::INodeReader& reader, const std::string& path) {
    reader.startNew(kRootName);
    const int16_t n = table.entryCount();
    for (int16_t k = 1; k <= n; k = nextEntry(k, "Save")) {
        reader.enterSection(kEntrySection, k, true);
        reader.saveSetting(kFromKey, table.From[static_cast<size_t>(k)], -1);
        reader.saveSetting(kToKey, table.To[static_cast<size_t>(k)], -1);
        reader.exitSection();
    }
    reader.saveFile(path);
}

std::string settingsPath() {
    return zalvo::plugin::ownFile(kSettingsFile);
}

void modMain::Load(brisel::INodeReader& reader) {
    LoadedTable loaded = loadTable(reader, settingsPath());
    setTable(std::move(loaded.table));
    for (const platform::Error& error : loaded.errors) {
        host.logError(error);
    }
}

void modMain::setTable(RewriteTable table) {
    static_cast<RewriteTable&>(*this) = std::move(table);
    refreshUpperCase();
}

void modMain::addEntry(const std::string& from, const std::string& to) {
    std::string upper = platform::toUpper(from);
    FromUpper.reserve(FromUpper.size() + 1);
    RewriteTable::addEntry(from, to);
    if (FromUpper.size() + 1 == From.size()) {
        FromUpper.push_back(std::move(upper));
    } else {
        refreshUpperCase();
    }
}

void modMain::removeEntry(int row) {
    RewriteTable::removeEntry(row);
    if (FromUpper.size() == From.size() + 1) {
        FromUpper.erase(FromUpper.begin() + row + 1);
    } else {
        refreshUpperCase();
    }
}

void modMain::refreshUpperCase() {
    FromUpper.resize(From.size());
    for (size_t k = 0; k < From.size(); ++k) {
        FromUpper[k] = platform::toUpper(From[k]);
    }
}

void modMain::Rewrite(std::string& Resource, std::string& ActualPath) {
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

void modMain::Save(brisel::INodeReader& reader) const {
    saveTable(table(), reader, settingsPath());
}

}  // namespace morvit
