// kvx: a KVX peer for people and tests. It connects to one node, asks it one thing, prints
// the answer and ends.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "commands.h"
#include "kvx/info.h"
#include "platform/errors.h"
#include "session.h"
#include "usage.h"

using namespace kvx::tool;

namespace {

FetchOptions fetchOptions(const QCommandLineParser& parser) {
    FetchOptions options;
    if (parser.isSet("source")) {
        options.source = parser.value("source").toStdString();
    }
    for (const QString& line : parser.values("header")) {
        options.headers.push_back(line.toStdString());
    }
    if (parser.isSet("output")) {
        options.output = parser.value("output").toStdString();
    }
    options.printHeaders = parser.isSet("headers");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {"source", "requester", "TEXT"},
        {"header", "header line", "LINE"},
        {{"o", "output"}, "output file", "FILE"},
        {"headers", "print the reply's header lines"},
        {"timeout", "connection timeout", "SECONDS", "10"},
        {{"v", "verbose"}, "print the library's log lines"},
        {{"h", "help"}, "help"},
        {"version", "version"},
    });
    if (!parser.parse(application.arguments())) {
        return usage(parser.errorText().toStdString());
    }
    if (parser.isSet("help")) {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    if (parser.isSet("version")) {
        std::printf("kvx %s\n", kvx::newInfo()->Version().c_str());
        return kOk;
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        return usage("no command");
    }
    QString command = args.takeFirst();
    if (command == "version") {
        if (!args.isEmpty()) {
            return usage("version takes no arguments");
        }
        std::printf("kvx %s\n", kvx::newInfo()->Version().c_str());
        return kOk;
    }
    bool ok = false;
    int timeout = parser.value("timeout").toInt(&ok);
    if (!ok || timeout < 1) {
        return usage("--timeout needs a whole number of seconds above 0");
    }
    if (command == "fetch" && args.size() != 2) {
        return usage("fetch needs HOST:PORT and RESOURCE");
    }
    if (command == "call" && args.size() < 2) {
        return usage("call needs HOST:PORT and PROCEDURE");
    }
    if (command == "lookup" && (args.isEmpty() || args.size() > 2)) {
        return usage("lookup needs HOST:PORT and at most a NODEID");
    }
    if (command != "fetch" && command != "call" && command != "lookup") {
        return usage("unknown command \"" + command.toStdString() + "\"");
    }
    if (command != "fetch" && (parser.isSet("source") || parser.isSet("header") ||
                               parser.isSet("output") || parser.isSet("headers"))) {
        return usage("--source, --header, --output and --headers belong to fetch");
    }

    Session session(parser.isSet("verbose"));
    if (!session.connect(args[0].toStdString(), timeout)) {
        return session.code();
    }
    try {
        if (command == "fetch") {
            return fetch(session, args[1].toStdString(), fetchOptions(parser));
        }
        if (command == "call") {
            return call(session, args[1].toStdString(), args.mid(2));
        }
        return lookup(session, args.size() > 1 ? args[1].toStdString() : "");
    } catch (const platform::Error& e) {
        say(e.description());
        return kNetwork;
    }
}
