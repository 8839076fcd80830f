#pragma once

#include "runtime/status_file.h"
#include "service/box_report.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace trillmate {

// One box's file on the lab's board, HOST--PROFILE.json: what the box tells every PC of the
// lab. It holds nothing secret: no password, no settings file. Times are ISO 8601 with the
// offset, as the status file writes them.
struct BoardEntry {
    static constexpr int schemaVersion = 1;
    int schema = schemaVersion;
    QString host, profile, version, platform, mode;
    QString bird, folder;
    int minDuration = 0, maxDuration = 0, interval = 0;
    int maxAgeMinutes = 0; // as --check counts it
    bool refreshing = false, retrying = false;
    QString switchedBy; // who switched refreshing off, while it is off
    QString lights;     // the rule, "07:00-21:00" or "always"
    QString lightsOffUntil;
    std::optional<StatusFile::Yoke> yoke;             // a yoked box's source, as --status has it
    std::optional<StatusFile::LastUpdate> lastUpdate; // and its last update
    QString lastFinished; // the last update that replaced the set or found no match
    QString nextDue;
    QStringList warnings;
    QString heartbeat;

    QJsonObject toJson() const;
    static BoardEntry fromJson(const QJsonObject& o);
};

// "pc-a--box1.json": the host as its name goes into a file name.
QString boardFileName(const QString& host, const QString& profile);
// This PC's name on the board.
QString boardHost();

// One line of the lab's plan.csv: host,profile,bird[,min_ms,max_ms,interval_min,lights].
struct PlanLine {
    QString host, profile, bird;
    std::optional<int> minDuration, maxDuration, interval;
    QString lights;
    int line = 0;
};
// Reads plan.csv; a line that cannot be read is said in `problems`, and left out.
QList<PlanLine> parsePlan(const QByteArray& text, QStringList* problems);

// One row of the board: a box's file (or a planned box that never wrote one) as judged now.
struct BoardRow {
    enum class State { Ok, Off, Dark, Warning, Late, Silent, Missing, Unreadable };
    State state = State::Ok;
    QString host, profile, bird;
    QString stateText;            // "refreshing", "silent since 14:05", "never reported"
    std::optional<qint64> setAge; // seconds since the last finished update
    QString nextDue;              // "14:35", or empty
    QStringList warnings;
    QStringList drift; // "box3 on pc-b trains b102; the plan says b107"
    bool local = false;
    bool planned = false;
    std::optional<BoardEntry> entry;
    std::optional<PlanLine> plan;
};

// A box is silent when its heartbeat is older than this, whatever its file says.
inline constexpr qint64 silentAfterSeconds = 3 * 60;

// The rows from the boxes' files and the plan, judged at `now`: a pure rule.
QList<BoardRow> boardRows(const QList<BoardEntry>& entries, const QList<PlanLine>& plan,
                          const QDateTime& now, const QString& localHost);

// A set's age as the board shows it: "12 min", "3 h 5 min", "4 days"; "-" for none.
QString boardAgeText(const std::optional<qint64>& seconds);

// What a board folder holds: the boxes' files and the plan.
struct BoardFolder {
    QList<BoardEntry> entries;
    QStringList unreadable; // files that are no box's, or cannot be read
    QList<PlanLine> plan;
    QStringList planProblems;
    bool hasPlan = false;
};
BoardFolder readBoardFolder(const QString& dir);

// --board --check: CRITICAL when a box is silent or has no finished update within its maximum
// age; WARNING on a standing warning or a drift from the plan; perfdata per box.
CheckVerdict boardVerdict(const QList<BoardRow>& rows, const QString& dir);

// trillmate --board [PATH] [--json | --check | --apply]. Returns the exit status.
struct BoardRequest {
    QString dir; // empty: the [lab] board setting
    bool json = false, check = false, apply = false;
};
int printBoard(const BoardRequest& request);

} // namespace trillmate
