#pragma once
// modMain: the state shared by cCallBack and frmSettings: the host reference and the
// rewrite table. From[k] and To[k] (k = 1..n) are entry k; element 0 serves no entry.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/services.h"

namespace morvit::modMain {

extern std::shared_ptr<zalvo::IZalvoServices> host;
extern std::vector<std::string> From;
extern std::vector<std::string> To;

// n, the number of entries (the upper bound of both lists).
int16_t entryCount();
// Appends entry n + 1.
void addEntry(const std::string& from, const std::string& to);
// Removes the entry shown in list row `row` (entry row + 1); later entries move up.
void removeEntry(int row);

}  // namespace morvit::modMain
