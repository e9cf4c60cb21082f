#pragma once
// What each brisel command does to its settings file.

#include "arguments.h"

namespace brisel::tool {

// Runs the command: its exit status, kFailed when it read a file that does not parse
// completely (after showing what was read). Failures of the command are thrown as Failure.
int runCommand(const Arguments& a);

}  // namespace brisel::tool
