#pragma once

#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <optional>

class QTimer;

namespace trillmate {

class TrainingEngine;
struct UpdateReport;

// What the metrics say of one box.
struct MetricsFacts {
    QString profile, bird, version;
    qint64 started = 0; // when the program started, in seconds since the epoch
    int interval = 0;   // minutes
    int maxAge = 0;     // minutes: twice the interval and 5, as --check counts it
    bool up = true, refreshing = false, retrying = false;
    bool lit = true;                  // the room's lights are on, or it has no light cycle
    QMap<QString, qint64> lastUpdate; // outcome: when, in seconds since the epoch
    std::optional<qint64> lastSuccess, nextDue;
    QMap<QPair<QString, QString>, qint64> updates; // (trigger, outcome): how many
    qint64 copied = 0, missing = 0;
    qint64 echoExcluded = 0; // bouts left out as the box's own playback re-recorded
    int warnings = 0;
    // A yoked box: how long the newest set of the box it follows has waited to be placed.
    std::optional<qint64> yokeWaiting;
};

// The text exposition format, with HELP and TYPE lines, as node_exporter's textfile
// collector reads it.
QString metricsText(const MetricsFacts& f);

// [metrics] textfile_dir=DIR: trillmate_PROFILE.prom written whole (a temporary, then a
// rename) after each update, at each change of refreshing, and every minute; "up 0" at the
// end.
class MetricsFile : public QObject {
    Q_OBJECT
public:
    MetricsFile(TrainingEngine& engine, const QString& folder);
    ~MetricsFile() override;
    QString path() const;
    void write();

private:
    // Writes the facts; empty, or why the file cannot be written.
    QString writeText() const;
    void count(const UpdateReport& r);

    TrainingEngine& engine_;
    QString folder_;
    MetricsFacts facts_;
    QTimer* timer_;
};

} // namespace trillmate
