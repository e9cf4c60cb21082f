#pragma once
// The kvx tool's exit codes, its help text and its messages on standard error.

#include <string>

namespace kvx::tool {

// Exit codes.
constexpr int kOk = 0;
constexpr int kPeerRefused = 1;  // the peer answered with an error
constexpr int kUsage = 2;
constexpr int kNetwork = 3;  // no connection, or it ended before the answer
constexpr int kOutput = 4;   // the output file could not be written

extern const char* const kHelp;

// Writes "kvx: TEXT" to standard error.
void say(const std::string& text);
// Says what was wrong with the arguments and where the usage is; kUsage.
int usage(const std::string& message);

}  // namespace kvx::tool
