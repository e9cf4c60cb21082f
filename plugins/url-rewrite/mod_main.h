#pragma once
// modMain: the state of one Morvit plugin object, the host reference and the rewrite table,
// with the load, the request rewrite and the save. The table itself is a value,
// RewriteTable, that the settings window gets a copy of and hands back edited.

#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin/host_services.h"
#include "platform/errors.h"

namespace brisel {
class INodeReader;
}

namespace morvit {

// The largest number of entries: the scan over a table of 32,767 entries overflows its
// 16-bit entry counter after the last entry, so addEntry refuses to go beyond this (error 6).
inline constexpr int16_t kMaxEntries = 32766;

// The rewrite table: From[k] and To[k] (k = 1..n) are entry k; element 0 serves no entry.
// Texts are kept exactly as stored or entered.
struct RewriteTable {
    std::vector<std::string> From{std::string()};
    std::vector<std::string> To{std::string()};

    // n, the number of entries (the upper bound of both lists).
    int16_t entryCount() const;
    // Appends entry n + 1; error 6 beyond kMaxEntries. A failure changes nothing.
    void addEntry(const std::string& from, const std::string& to);
    // Removes the entry shown in list row `row` (entry row + 1); later entries move up.
    // Error 9 for a row that shows no entry.
    void removeEntry(int row);

    bool operator==(const RewriteTable&) const = default;
};

// A From or To text as the settings window takes it: resources separate their parts with
// "\", so each "/" that people type (as in an address) becomes "\".
std::string asResource(std::string typed);

// What a load read from a settings file: the table as far as the load got, and the errors to
// report, in the order they came. Every stored "Entry" keeps its place: one that lacks its
// "From" or "To" key is kept with the missing text empty, one stored with no members or with
// text in place of them is an empty pair, and each gives one error; loading goes on with the
// next entry. Any other error ends the load there and is the last one listed.
struct LoadedTable {
    RewriteTable table;
    std::vector<platform::Error> errors;
};

// Reads the table from the file at `path` with `reader` (a missing file is an empty table).
// Touches nothing but the reader.
LoadedTable loadTable(brisel::INodeReader& reader, const std::string& path);
// Writes `table` to the file at `path` with `reader`, replacing the file's whole content and
// the reader's tree. Errors pass to the caller.
void saveTable(const RewriteTable& table, brisel::INodeReader& reader, const std::string& path);

// Morvit.xml in the folder of the plugin's own library.
std::string settingsPath();

// The one instance that a cCallBack holds: its host link and its table (From, To).
class modMain : public RewriteTable {
  public:
    // Its error lines end in " [Morvit]"; connected by the plugin object at construction.
    zalvo::plugin::HostServices host{"Morvit"};

    // Reads the table from Morvit.xml with `reader`; requests see whatever part of it was
    // read. Each error of the load is logged as an error line; the first one that cannot be
    // logged passes to the caller.
    void Load(brisel::INodeReader& reader);

    // Replaces Resource and the tail of ActualPath at the first entry whose From text equals
    // Resource ignoring case, and logs the rewrite. Errors pass to the caller; an ActualPath
    // shorter than the From text fails with error 5 after Resource was replaced.
    void Rewrite(std::string& Resource, std::string& ActualPath);

    // Writes the table to Morvit.xml with `reader`. Errors pass to the caller.
    void Save(brisel::INodeReader& reader) const;

    // The table as a value, for the settings window, and the table it hands back.
    const RewriteTable& table() const { return *this; }
    void setTable(RewriteTable table);

    // The table's edits, keeping the upper-case forms beside the From texts.
    void addEntry(const std::string& from, const std::string& to);
    void removeEntry(int row);

    // The upper-case form of each From text is kept beside it, so that a request converts
    // only its own resource. Every change through modMain keeps it right; code that edits
    // From directly calls refreshUpperCase.
    void refreshUpperCase();

  private:
    std::vector<std::string> FromUpper{std::string()};
};

}  // namespace morvit
