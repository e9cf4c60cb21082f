// Quendo: the page designer. Shows frmMain; with --apply, generates the pages and writes
// PageStyles.xml from the file as it stands, without a window.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "brisel/node_reader.h"
#include "frm_main.h"
#include "mod_main.h"
#include "mod_save.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/runtime_folder.h"
#include "platform/text.h"

namespace {

const char* kUsage =
    "Usage: Quendo [--folder DIR] [--apply]\n"
    "Sets the fonts and colours of the server's generated pages. Quendo keeps them in\n"
    "PageStyles.xml and generates Template.htm, Console.htm, Upload.htm, Form.htm and\n"
    "Confirm.htm from their .src files, all in its folder.\n"
    "\n"
    "Options:\n"
    "  --folder DIR  the folder of PageStyles.xml and the pages (default: Quendo's own)\n"
    "  --apply       without a window: read PageStyles.xml, generate the pages and write\n"
    "                PageStyles.xml back as Save does\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "Environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY\n"
    "                the display of the window (--apply needs none)\n"
    "  QT_QPA_PLATFORM\n"
    "                the window system to use\n"
    "\n"
    "Files:\n"
    "  DIR/PageStyles.xml\n"
    "                the fonts and colours, written by Save and by --apply\n"
    "  DIR/Template.src, Console.src, Upload.src, Form.src, Confirm.src\n"
    "                the page sources\n"
    "  DIR/Template.htm, Console.htm, Upload.htm, Form.htm, Confirm.htm\n"
    "                the pages generated from them\n"
    "\n"
    "Exit status:\n"
    "  0  saved (or the window closed without saving)\n"
    "  1  a page or PageStyles.xml could not be read or written, or there is no display\n"
    "     for the window\n"
    "  2  wrong arguments\n";

constexpr int kFailed = 1;
constexpr int kWrongArguments = 2;

int fail(const std::string& message, int status = kFailed) {
    std::fprintf(stderr, "Quendo: %s\n", message.c_str());
    return status;
}

int usageError(const std::string& message) {
    return fail(message + " (Quendo --help shows the usage)", kWrongArguments);
}

// A warning on one line of standard error.
void printWarning(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "Quendo: %s: %s\n", title.c_str(),
                 platform::replaceAll(text, "\r", " ").c_str());
}

void printError(const platform::Error& error) {
    printWarning("Error " + std::to_string(error.number()), error.description());
}

// Load, then Save as the window's Save does. A file that cannot be read whole is left as
// it is rather than replaced by the part that could be read.
int apply() {
    brisel::INodeReader& reader = quendo::modMain::styleReader();
    const std::string path = quendo::modMain::pageStylesPath();
    // A folder without any page source is the wrong folder: one line, and nothing written.
    const std::string folder = quendo::modMain::folder();
    bool anySource = false;
    for (const auto& pair : quendo::modSave::templatePairs) {
        anySource = anySource || platform::fileExists(platform::joinPath(folder, pair.source));
    }
    if (!anySource) {
        return fail(folder +
                    " holds no page sources (Template.src, Console.src, Upload.src, Form.src, "
                    "Confirm.src); --folder DIR names the folder that does");
    }
    if (auto problem = quendo::modMain::fileProblem(path)) {
        printError(problem->error);
        return 1;
    }
    quendo::PageStyle style = quendo::modMain::defaultStyle();
    try {
        quendo::modMain::Load(reader, path, style);
    } catch (const platform::Error& error) {
        printError(error);
        return 1;
    }
    const quendo::modSave::SaveOutcome outcome =
        quendo::modSave::Save(reader, style, quendo::modMain::folder(), path, printWarning);
    return outcome.saved && outcome.failedPages == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    QCommandLineOption folderOption("folder", "folder", "DIR");
    QCommandLineOption applyOption("apply", "apply");
    QCommandLineOption helpOption(QStringList{"help", "h"}, "help");
    QCommandLineOption versionOption("version", "version");
    parser.addOptions({folderOption, applyOption, helpOption, versionOption});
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
        std::puts("Quendo " QUENDO_VERSION);
        return 0;
    }
    if (parser.isSet(folderOption)) {
        const std::string folder = parser.value(folderOption).toStdString();
        if (!platform::folderExists(folder)) {
            return fail("--folder: no folder " + folder);
        }
        quendo::modMain::setFolder(folder);
    }
    if (parser.isSet(applyOption)) {
        return apply();
    }

    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        return fail("no display to show the window on (Quendo --apply works without one)");
    }
    platform::ensureRuntimeFolder();
    QApplication application(argc, argv);
    quendo::frmMain window;
    window.exec();
    // A handler that failed beyond its own error handling ended the window.
    if (std::exception_ptr failure = window.takeFailure()) {
        printError(platform::errorFrom(failure, "Quendo"));
        return 1;
    }
    return 0;
}
