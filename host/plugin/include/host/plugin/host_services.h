#pragma once
// HostServices: a plugin's link to the host's services object, and its event-log lines.
//
// A plugin keeps one in its module state, connects it when its class is constructed and
// writes its lines through it. Error lines have one form everywhere,
// "Error <number>: <description> [<label>]", with the plugin's name as the label (or another
// label, such as the failing procedure's name) — or, for a plugin that asks for it, the form
// "<label> Plugin Error <number>: <description>".

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/services.h"
#include "platform/errors.h"

namespace zalvo::plugin {

class HostServices {
  public:
    enum class LineForm { Bracketed, Prefixed };
    enum class CreateBy { ProgId, ClassId };
    // Whether an error line goes to the log with the error flag set (most plugins) or as an
    // information line (a plugin whose log shows every line as information).
    enum class ErrorFlag { Set, Clear };
    // How lines reach the services object: through its interface (Early: without a services
    // object a line goes nowhere), or late-bound, by the operation's name "LogEvent", with the
    // text alone for an information line and the text and the flag true for an error line
    // (Late). A late-bound line is a call like any other: without a services object it fails
    // with error 91, and a trap whose own error line fails passes that failure on.
    enum class Binding { Early, Late };

    // `label`: the plugin's name, as its error lines show it. Not connected yet.
    explicit HostServices(std::string label, LineForm form = LineForm::Bracketed,
                          ErrorFlag flag = ErrorFlag::Set, Binding binding = Binding::Early);

    // Creates the services object by "Zalvo.cZalvoPlugin" (or by its class identifier) and
    // keeps it. When it cannot be created the link stays unconnected, the error is kept
    // (connectError) and returned false; nothing is thrown.
    bool connect(CreateBy by = CreateBy::ProgId);
    // Uses `services` from now on (nullptr: none). For tests that hand in their own.
    void attach(std::shared_ptr<IZalvoServices> services);
    void release() { attach(nullptr); }

    bool connected() const { return services_ != nullptr; }
    const std::optional<platform::Error>& connectError() const { return connectError_; }
    const std::string& label() const { return label_; }
    const std::shared_ptr<IZalvoServices>& get() const { return services_; }
    // The services object; error 91 "Object variable not set" when not connected.
    IZalvoServices& services() const;
    IZalvoServices* operator->() const { return &services(); }

    // One line in the server's event log; nothing when not connected (Early), error 91 (Late).
    void logEvent(const std::string& text, bool isError = false) const;
    // The error line of `error`, with the plugin's name or another label.
    std::string errorLine(const platform::Error& error) const { return errorLine(error, label_); }
    std::string errorLine(const platform::Error& error, std::string_view label) const;
    // Writes that line, with the error flag as the constructor chose.
    void logError(const platform::Error& error) const { logError(error, label_); }
    void logError(const platform::Error& error, std::string_view label) const;

    // Runs `work` and traps whatever it throws at an operation's boundary (the "trap" of
    // host/plugin/boundary.h): the error line is written (an exception that is not a
    // platform::Error as platform::errorFrom makes it) and nothing passes on, except, for a
    // late-bound link, the failure of writing that line. True when `work` ran to its end.
    template <class Work>
    bool trap(Work&& work) const {
        return trap(label_, std::forward<Work>(work));
    }
    template <class Work>
    bool trap(std::string_view label, Work&& work) const {
        try {
            std::forward<Work>(work)();
            return true;
        } catch (...) {
            logFailure(std::current_exception(), label);
            return false;
        }
    }

  private:
    // Writes the error line of any exception. A line that cannot be written is dropped
    // (Early) or its failure thrown (Late).
    void logFailure(const std::exception_ptr& failure, std::string_view label) const;

    std::string label_;
    LineForm form_;
    ErrorFlag flag_;
    Binding binding_;
    std::shared_ptr<IZalvoServices> services_;
    std::optional<platform::Error> connectError_;
};

}  // namespace zalvo::plugin
