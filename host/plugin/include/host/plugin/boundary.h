#pragma once
// What a plugin does with a failure at its boundary: the kit's one rule.
//
// The host calls a plugin's operations through IZalvo and takes an exception thrown out of
// one as that operation's failure. Each operation, and each event that reaches a plugin from
// elsewhere (a timer tick, a window, a network library), does one of three things with a
// failure, and its declaration in the plugin's class header says which:
//
//   - pass (what an operation does unless its header says otherwise): nothing is caught, the
//     failure reaches the caller, and whatever changed before it stays changed. Construction
//     always passes: the host gets no object from a constructor that throws.
//   - trap: the work runs under HostServices::trap, which writes one error line to the
//     server's event log (the plugin's line form, error flag and label: the plugin's name or
//     the failing procedure's) and returns success. A plugin that calls its host late-bound
//     (HostServices::Binding::Late) has no line dropped: when the error line itself cannot
//     be written (no services object, or the host refuses it), that failure passes instead.
//   - swallow: the work runs under swallow() below, and the failure is dropped without a line.
//
// The kit picks none of the three for a plugin: each operation keeps the one its plugin's
// behaviour asks for, written beside it.

#include <utility>

namespace zalvo::plugin {

// Runs `work`; whatever it throws is dropped without a line. True when `work` ran to its end.
template <class Work>
bool swallow(Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace zalvo::plugin
