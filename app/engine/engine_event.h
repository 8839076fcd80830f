#pragma once

#include "playback/update_report.h"
#include "runtime/status_line.h"

#include <QString>
#include <optional>

namespace trillmate {

// One thing that happened in the training, as every observer hears it (the window, the
// headless lines, the status file, the metrics, the alerts): one stream, in the order it
// happened. What it leaves out, an observer reads from the engine's snapshot.
struct EngineEvent {
    enum class Kind {
        UpdateRunning,      // on: an update began; off: it ended or was dropped
        UpdateEnded,        // report: an update's end, with the folder's new list
        TimedUpdateFailed,  // report; retryIn: the retry's seconds (0: none, refreshing is off)
        UpdateWorked,       // an update worked: a notice of a failed one may go
        RefreshingSwitched, // on; by: "person", "resume" or "control"
        StatusChanged,      // the status line's words or the connection's changed
        ResultShown,        // text: the status line's result, new; on: it failed
        WarningRaised,      // warning, text
        WarningCleared,     // warning, text
        CounterChanged,     // text: the counter's caption
        ConnectFailed,      // text: why the birds could not be read
        Controlled,         // text: what --stop, --start or --set did, through the socket
        NextSetChanged,     // the set the next update places changed where its source fixes it
        SettingsReloaded,   // the settings were read again
        LightsSwitched,     // on: the room's lights went on, or off
    };
    Kind kind{};
    bool on = false;
    QString text{};
    QString by{};
    int retryIn = 0;
    Warning warning{};
    std::optional<UpdateReport> report{};
};

} // namespace trillmate
