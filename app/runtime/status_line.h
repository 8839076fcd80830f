#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace trillmate {

// What a standing warning of the status line is about; each has its text in one table.
enum class Warning {
    Permissions,    // a settings file others can read (one per file)
    UnknownSetting, // one per key
    SessionValue,   // a saved value that was adjusted (one per value)
    NoSession,
    FolderStays,   // a refused folder was only browsed
    FolderRefused, // the folder in use turned out to be refused
    FolderMissing, // a resume waits for its folder
    FolderUnusable,
    NotConnected,
    NoIndex,
    OtherHost,
    LoginNotRemembered,
    Recovery,
    Unmapped,
    Closing,
    BirdGone,
    SessionNotSaved,
    LiveFolder,
    AlertFailed,
    SessionLogNotWritten,
    SettingsNotReloaded,
    NoSettingsFile,
    YokeQuiet, // the box a yoked profile follows offered no set within its maximum age
    YokeLogUnreadable,
    ControlSocket, // --stop, --start and --set cannot reach this instance
    YokeFuture,    // the followed log holds records dated ahead of this PC's clock
    MetricsNotWritten,
    ServiceWaits,    // the profile's service waits for this window to close
    BoardNotWritten, // the lab's board folder refused the box's file, or hangs
};

// The text of a warning from its parts.
QString warningText(Warning cause, const QStringList& parts);
// How much a warning weighs where there is room for a few: 0, something failed and holds the
// training; 1, the database is not reached; 2, the rest.
int warningWeight(Warning cause);

// The text of the window's status line, composed in one place: the first line is the last
// update's result, replaced by each update; the lines under it are standing warnings, each
// raised and cleared by its cause and never wiped by an update. Listeners hear each change as
// an event of its own.
class StatusLine : public QObject {
    Q_OBJECT
public:
    void setResult(const QString& text, bool failed);
    bool failed() const { return failed_; }

    // Adds or replaces the warning of one cause (`instance` tells apart the warnings of one
    // cause that stand side by side).
    void raise(Warning cause, const QStringList& parts = {}, int instance = 0);
    void clear(Warning cause, int instance = 0);
    // Raises the warning with `part` as its one part, or clears it when `part` is empty.
    void raiseIf(Warning cause, const QString& part);
    bool has(Warning cause) const;

    QString text() const;
    const QString& result() const { return result_; }
    QStringList warnings() const;
    // The warnings, the weightiest first; of one weight, in the order they came.
    QStringList warningsByWeight() const;
    // The first warning that holds the training (a failure, or no database); empty if none.
    QString holdingWarning() const;

signals:
    // After every change.
    void changed();
    // The result line changed.
    void resultChanged(const QString& text, bool failed);
    // A warning came, or its text changed.
    void raised(trillmate::Warning cause, const QString& text);
    // A warning went, with its words.
    void cleared(trillmate::Warning cause, const QString& text);

private:
    struct Standing {
        Warning cause;
        int instance;
        QString text;
    };
    QString result_;
    bool failed_ = false;
    QList<Standing> warnings_; // in the order they came
};

} // namespace trillmate
