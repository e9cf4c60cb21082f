// zalvo: serves the sites of HOME/Zalvo.xml with the plugins it lists, until SIGINT or
// SIGTERM; SIGHUP reads Zalvo.xml again.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/server.h"
#ifdef ZALVO_HAVE_GUI
#include "gui/control_window.h"
#endif

namespace {

int signalPipe[2] = {-1, -1};
constexpr char kStopByte = 1;
constexpr char kReloadByte = 2;

void onSignal(int number) {
    char byte = number == SIGHUP ? kReloadByte : kStopByte;
    // Nothing else is safe in a signal handler; the main thread reads the pipe.
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

bool installStopSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A reload, never an end: what administrators send a service, and what a closing
    // terminal sends.
    ::sigaction(SIGHUP, &action, nullptr);
    // A client that goes away must not end the server, nor a log that reaches the file-size
    // limit: the write fails instead, and the logs hold the line.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    return true;
}

// Each connection takes a descriptor: take as many as the system allows this process.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int fail(const std::string& message) {
    std::fprintf(stderr, "zalvo: %s\n", message.c_str());
    return 1;
}

const char* kUsage =
    "Usage: zalvo [--home DIR] [--gui]\n"
    "Serves the sites of DIR/Zalvo.xml with the plugins it lists, until SIGINT or SIGTERM.\n"
    "SIGHUP reads Zalvo.xml again and reopens the logs.\n"
    "\n"
    "  --home DIR   the home folder holding Zalvo.xml (default: the current folder)\n"
    "  --gui        also show the control window\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    QCommandLineOption homeOption("home", "home folder", "DIR", ".");
    QCommandLineOption guiOption("gui", "control window");
    QCommandLineOption helpOption(QStringList{"help", "h"}, "help");
    QCommandLineOption versionOption("version", "version");
    parser.addOptions({homeOption, guiOption, helpOption, versionOption});
    if (!parser.parse(arguments)) {
        return fail(parser.errorText().toStdString() + " (zalvo --help lists the options)");
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail("unexpected argument \"" + parser.positionalArguments().first().toStdString() +
                    "\" (zalvo --help lists the options)");
    }
    if (parser.isSet(helpOption)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::puts("zalvo " ZALVO_VERSION);
        return 0;
    }
    bool gui = parser.isSet(guiOption);
#ifndef ZALVO_HAVE_GUI
    if (gui) {
        return fail("--gui: this zalvo was built without the control window");
    }
#endif

    zalvo::server::ServerConfig config;
    try {
        config = zalvo::server::loadConfig(parser.value(homeOption).toStdString());
    } catch (const zalvo::server::ConfigError& e) {
        return fail(e.what());
    }

    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    raiseOpenFileLimit();
    if (!installStopSignals()) {
        return fail("cannot set up the stop signals");
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    try {
        zalvo::server::Server server(std::move(config));
        server.start();
        // In the journal of a service, the start is one line; elsewhere one line per site,
        // "NAME: URL", which scripts read.
        if (std::getenv("JOURNAL_STREAM")) {
            std::printf("zalvo " ZALVO_VERSION " started: %s\n", server.siteSummary().c_str());
        } else {
            for (const auto& line : server.siteLines()) {
                std::printf("%s\n", line.c_str());
            }
        }
        std::fflush(stdout);

        QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [&server] {
            char buffer[16];
            bool stop = false;
            bool reload = false;
            ssize_t n;
            while ((n = ::read(signalPipe[0], buffer, sizeof buffer)) > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    stop = stop || buffer[i] == kStopByte;
                    reload = reload || buffer[i] == kReloadByte;
                }
            }
            if (stop) {
                server.requestStop();
            } else if (reload) {
                auto result = server.reload();
                if (result.loaded) {
                    std::printf("zalvo: %s\n", result.message.c_str());
                    std::fflush(stdout);
                } else {
                    std::fprintf(stderr, "zalvo: %s\n", result.message.c_str());
                }
            }
        });
#ifdef ZALVO_HAVE_GUI
        if (gui) {
            zalvo::gui::openControlWindow(server.control());
        }
#endif
        if (!server.stopRequested()) {
            QApplication::exec();
        }
        server.stop();
        std::printf("zalvo stopped\n");
        std::fflush(stdout);
    } catch (const zalvo::server::StartError& e) {
        return fail(e.what());
    }
    return 0;
}
