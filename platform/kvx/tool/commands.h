#pragma once
// What each kvx command asks of the node it is connected to, and how it prints the answer.

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace kvx::tool {

struct FetchOptions {
    std::optional<std::string> source;  // the requester to name; this peer's address without
    std::vector<std::string> headers;   // request header lines "Name: value"
    std::optional<std::string> output;  // the file to write the body to; standard output without
    bool printHeaders = false;          // the reply's header lines and an empty line first
};

// Each returns the exit code.
int fetch(Session& session, const std::string& resource, const FetchOptions& options);
int call(Session& session, const std::string& procedure, const QStringList& parameters);
int lookup(Session& session, const std::string& nodeID);

}  // namespace kvx::tool
