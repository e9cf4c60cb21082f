// The kvx tool's help text and its messages on standard error.

#include "usage.h"

#include <cstdio>

namespace kvx::tool {

extern const char* const kHelp =
    "Usage:\n"
    "  kvx fetch HOST:PORT RESOURCE [--source TEXT] [--header \"Name: value\"]...\n"
    "            [-o FILE] [--headers]\n"
    "  kvx call HOST:PORT PROCEDURE [PARAMETER]...\n"
    "  kvx lookup HOST:PORT [NODEID]\n"
    "  kvx version\n"
    "\n"
    "fetch   asks the node for RESOURCE (\"/docs/a.txt\" or \"\\docs\\a.txt\") and writes it to\n"
    "        standard output, or to FILE (written whole or not at all). The request carries\n"
    "        a metadata list (the source, then the --header lines), so the reply carries its\n"
    "        header lines; --headers prints them before the body. An answer with a status\n"
    "        of 400 or more writes no body and exits 1.\n"
    "call    calls a remote procedure and prints its result, one element a line, e.g.\n"
    "        kvx call 127.0.0.1:8080 CONSOLE \"\" 20   or   kvx call 127.0.0.1:8080 SITELIST\n"
    "        (put -- before a parameter that starts with \"-\").\n"
    "lookup  lists the nodes the node knows whose identifier starts with NODEID (all of\n"
    "        them without it): identifier, address, port, name, kind, tag, pending\n"
    "        requests, version, separated by tabs.\n"
    "version prints the version (as --version does).\n"
    "\n"
    "Options:\n"
    "  --source TEXT    the requester the node logs (fetch; default: this peer's address\n"
    "                   as the node sees it)\n"
    "  --header LINE    a request header line \"Name: value\"; may be repeated (fetch)\n"
    "  -o, --output FILE  write the body to FILE (fetch)\n"
    "  --headers        print the reply's header lines and an empty line first (fetch)\n"
    "  --timeout SECONDS  how long to wait for the connection (default 10)\n"
    "  -v, --verbose    also print the library's log lines\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 done; 1 the node answered with an error (or an HTTP status of 400 or\n"
    "more); 2 wrong arguments; 3 no connection (a name that does not resolve, say), or it\n"
    "ended early; 4 FILE could not be written. A fetch of more than a second shows its\n"
    "progress on standard error when that is a terminal: the bytes received, and with the\n"
    "size known the total, the percentage and the time left.\n";

void say(const std::string& text) {
    std::fprintf(stderr, "kvx: %s\n", text.c_str());
}

int usage(const std::string& message) {
    say(message + " (kvx --help shows the usage)");
    return kUsage;
}

}  // namespace kvx::tool
