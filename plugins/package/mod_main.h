#pragma once
// modMain: PLIX's module. It answers requests whose mapped path runs through a package file
// (".plix/" in ActualPath) with a listing page of the package's files or with one packaged
// file, and leaves every other request to the server.

#include <cstdint>
#include <memory>
#include <string>

#include "host/izalvo.h"
#include "host/plugin/host_services.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace plix::modMain {

// The host services object, connected when a cCallback is made, released at ShutDown and
// called late-bound, by name. Each thread that creates a cCallback has its own.
extern thread_local zalvo::plugin::HostServices host;

// The host the module's calls use on this thread: the one a running UseHost names, else
// this thread's own `host`.
zalvo::plugin::HostServices& currentHost();

// While it lives, this thread's module calls use `chosen`: a cCallback's requests, which the
// server runs on threads of its own, use the host of the thread that made the cCallback.
class UseHost {
  public:
    explicit UseHost(zalvo::plugin::HostServices& chosen);
    ~UseHost();
    UseHost(const UseHost&) = delete;
    UseHost& operator=(const UseHost&) = delete;

  private:
    zalvo::plugin::HostServices* previous_;
};

// LogEvent, late-bound: the text alone writes an information line, the text and the flag
// true an error line. Error 91 when there is no host.
void LogEvent(const std::string& text);
void LogEvent(const std::string& text, bool isError);
// "PLIX Plugin Error <number>: <description>" as an error line.
void logError(const platform::Error& error);

// The whole content of the file `name` in PLIX's folder; empty text after an error (logged).
std::string ReadTemplate(const std::string& name);

// The listing page for the package at local path `path`: Template.htm with its placeholders
// filled; names are entries 1 ... upper of `names`. An empty result after an error (logged).
zalvo::Bytes BuildListing(const std::string& path, const std::string& title,
                          const platform::TextArray& names);

// The listing page made from the template text `page`. The texts put into it are written
// HTML-escaped, each file name as link text and, percent-encoded per "/"-separated segment,
// as link target. Only the placeholders of the template are replaced, never text that was
// put in, so a title or a name holding a placeholder stands as it is.
std::string fillTemplate(const std::string& page, const std::string& path, std::string title,
                         const platform::TextArray& names);

// A name as a relative link target (percent-encoded, then HTML-escaped); as HTML text it is
// platform::htmlEscape.
using platform::htmlEscape;
std::string linkTarget(const std::string& name);

// The package's path in the site, as the listing names it: the resource of the listing
// without its last "\", in "/" form ("\docs\a.plix\" gives "/docs/a.plix").
std::string sitePath(const std::string& Resource);

// Forgets every listing kept in memory (for tests and benchmarks).
void clearListings();
// How many listings have been built since the process started (each one not served from
// memory).
uint64_t listingsBuilt();

// The request handling of cCallback's NewReq; every error is logged, none passed on, except
// that one from the logging itself goes to the caller.
void NewReq(const std::string& Resource, const std::string& Source, const std::string& siteName,
            const std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte, int32_t& Status);

}  // namespace plix::modMain
