#pragma once

#include "runtime/session.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QTimer;

namespace trillmate {

class StatusLine;

// One record of the session log: what a box was set to do, and when that changed.
struct SessionEvent {
    QDateTime time;
    // launch, exit, start, stop, bird, limits, interval, folder, opened, watching, unwatched,
    // lights_on, lights_off
    QString event;
    QString mode; // window or headless
    Session state;
    // launch: "after_kill" when the last run left no exit; start and stop: who ("person",
    // "resume", or "saved" when a save changed it); opened: "NAME=COUNT|…"; watching: the
    // folder whose opens are counted; unwatched: why they are not; lights_on and lights_off:
    // the light rule in force.
    QString note;
    int opens = 0; // opened: how many, since the last such record
};

// The session log's path beside a playback log: session-log.csv beside playback-log.csv,
// session-log-NAME.csv beside playback-log-NAME.csv.
QString sessionLogBeside(const QString& playbackLog);

// session-log.csv: a CSV file with a header line, one whole record per event.
class SessionLog {
public:
    explicit SessionLog(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    static QStringList header();
    QStringList fields(const SessionEvent& e) const;
    void setProfile(const QString& profile) { profile_ = profile; }
    // Returns an empty text or why it could not be written.
    QString append(const SessionEvent& e) const;
    // The last record's event, read from the log's end; empty when there is none.
    QString lastEvent() const;

private:
    QString path_;
    QString profile_;
};

// Writes a running box's records: its launch and exit, refreshing switched on and off, and
// each change of the session as it is saved; limits once the sliders rest.
class SessionRecorder : public QObject {
    Q_OBJECT
public:
    SessionRecorder(SessionLog log, StatusLine& status, QObject* parent = nullptr);
    ~SessionRecorder() override;

    void setLog(SessionLog log) { log_ = std::move(log); }
    const SessionLog& log() const { return log_; }

    void launch(const QString& mode, const Session& state);
    // Refreshing was switched on or off, and by whom.
    void switched(bool on, const QString& by, const Session& now);
    // The session was saved as `now`: each change since the last record is recorded.
    void saved(const Session& now);
    // Opens of the placed files by other programs: "NAME=COUNT|…" and their total.
    void opened(const QMap<QString, int>& opens);
    // The room's lights are on or off under `rule` ("07:00-21:00", or "always"): at each
    // change, at the launch and when the rule changes.
    void lights(bool on, const QString& rule);
    // Whether those opens are observed from now on, and where or why not.
    void watching(bool on, const QString& note);
    // The program ends: the limits that wait for their rest, then the exit, as last saved.
    void exit();
    bool launched() const { return launched_; }

    // How long the limits must rest before they are recorded, in ms.
    static constexpr int restMs = 1500;

private:
    void write(const QString& event, const QString& note = QString(), int opens = 0);
    void recordLimits();

    SessionLog log_;
    StatusLine& status_;
    QString mode_;
    Session logged_;  // as the log last said
    Session current_; // as last saved
    QTimer* rest_;
    bool launched_ = false;
    std::optional<bool> watching_;
};

} // namespace trillmate
