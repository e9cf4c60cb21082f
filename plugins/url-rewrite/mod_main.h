#pragma once
// modMain: the state shared by cCallBack and frmSettings: the host reference and the
// rewrite table. From[k] and To[k] (k = 1..n) are entry k; element 0 serves no entry.

#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin/host_services.h"

namespace brisel {
class INodeReader;
}

namespace morvit::modMain {

// Connected at construction; its error lines end in " [Morvit]".
extern zalvo::plugin::HostServices host;
extern std::vector<std::string> From;
extern std::vector<std::string> To;
// The upper-case form of each From text, beside it, so that a request converts only its own
// resource. Everything that changes the table refreshes it (Load, addEntry, removeEntry); code
// that edits From directly calls refreshUpperCase.
extern std::vector<std::string> FromUpper;
void refreshUpperCase();

// n, the number of entries (the upper bound of both lists).
int16_t entryCount();
// Appends entry n + 1.
void addEntry(const std::string& from, const std::string& to);
// A From or To text as the settings window takes it: resources separate their parts with
// "\", so each "/" that people type (as in an address) becomes "\".
std::string asResource(std::string typed);
// Removes the entry shown in list row `row` (entry row + 1); later entries move up.
void removeEntry(int row);

// The largest number of entries: the scan over a table of 32,767 entries overflows its
// 16-bit entry counter after the last entry, so addEntry refuses to go beyond this (error 6).
inline constexpr int16_t kMaxEntries = 32766;

// Morvit.xml in the folder of the plugin's own library.
std::string settingsPath();

// Reads the table from Morvit.xml. Every stored "Entry" keeps its place: one that lacks its
// "From" or "To" key is kept with the missing text empty, one stored with no members or with
// text in place of them is an empty pair; each is logged as one error line and loading goes
// on with the next entry. Any other error ends the load and passes to the caller.
void Load(brisel::INodeReader& reader);

// Replaces Resource and the tail of ActualPath at the first entry whose From text equals
// Resource ignoring case, and logs the rewrite. Errors pass to the caller; an ActualPath
// shorter than the From text fails with error 5 after Resource was replaced.
void Rewrite(std::string& Resource, std::string& ActualPath);

// Writes the table to Morvit.xml, replacing the file's whole content.
void Save(brisel::INodeReader& reader);

}  // namespace morvit::modMain
