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
#include "platform/runtime_folder.h"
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

// Exit statuses, as --help lists them.
constexpr int kNotStarted = 1;
constexpr int kWrongArguments = 2;

int fail(const std::string& message, int status = kNotStarted) {
    std::fprintf(stderr, "zalvo: %s\n", message.c_str());
    return status;
}

int usageError(const std::string& message) {
    return fail(message + " (zalvo --help shows the usage)", kWrongArguments);
}

bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

const char* kUsage =
    "Usage: zalvo [--home DIR] [--gui]\n"
    "Serves the sites of DIR/Zalvo.xml with the plugins it lists, until SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --home DIR   the home folder holding Zalvo.xml (default: the current folder)\n"
    "  --gui        also show the control window (needs a display)\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Environment:\n"
    "  KVX_PORT     the port of the Selvane plugin's KVX node (default 8080; 0: a free one)\n"
    "  KVX_BIND     the address it listens on (default 127.0.0.1)\n"
    "  DISPLAY, WAYLAND_DISPLAY\n"
    "               the display of the control window and the plugins' windows; without\n"
    "               one, windows are drawn off screen and --gui is refused\n"
    "  QT_QPA_PLATFORM\n"
    "               the window system to use; offscreen draws windows off screen\n"
    "  XDG_RUNTIME_DIR\n"
    "               the user's private runtime folder; when it is not set, zalvo makes\n"
    "               TMPDIR/zalvo-runtime-UID (TMPDIR: /tmp when not set)\n"
    "\n"
    "Files:\n"
    "  DIR/Zalvo.xml\n"
    "               the configuration: the log folder, the sites, the plugins\n"
    "  DIR/logs/Event.log, DIR/logs/PageViews.log, DIR/logs/AccessLog.csv\n"
    "               the logs (LogFolder in Zalvo.xml names another folder)\n"
    "  DIR/logs/Access.log\n"
    "               the access log in the Combined Log Format, with CombinedLog set\n"
    "  DIR/plugins/NAME/\n"
    "               a plugin, with its settings file beside its library\n"
    "\n"
    "Signals:\n"
    "  SIGINT, SIGTERM\n"
    "               stop serving: the plugins write their settings, the logs are\n"
    "               written whole, then zalvo exits 0\n"
    "  SIGHUP       read Zalvo.xml again (sites, ports, settings; the plugins stay as they\n"
    "               are) and reopen the logs; a Zalvo.xml that cannot be used changes\n"
    "               nothing\n"
    "  SIGPIPE, SIGXFSZ\n"
    "               ignored: a client that went away, a log at the file-size limit\n"
    "\n"
    "Exit status:\n"
    "  0  stopped by SIGINT or SIGTERM, or by closing the control window\n"
    "  1  the server did not start: a configuration it cannot use, a port in use, a\n"
    "     plugin that cannot be loaded, or --gui without a display\n"
    "  2  wrong arguments\n";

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
        return usageError(parser.errorText().toStdString());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError("unexpected argument \"" +
                          parser.positionalArguments().first().toStdString() + "\"");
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
    // An explicit QT_QPA_PLATFORM (offscreen, for tests) is the user's choice of display.
    const bool display = haveDisplay() || std::getenv("QT_QPA_PLATFORM") != nullptr;
    if (gui && !display) {
        return fail(
            "--gui: there is no display to show the control window on (DISPLAY and "
            "WAYLAND_DISPLAY are not set)");
    }

    zalvo::server::ServerConfig config;
    try {
        config = zalvo::server::loadConfig(parser.value(homeOption).toStdString());
    } catch (const zalvo::server::ConfigError& e) {
        return fail(e.what());
    }

    if (!display) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    platform::ensureRuntimeFolder();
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
