#pragma once

#include <QDateTime>
#include <QObject>

class QTimer;

namespace trillmate {

// When to look again at the bird's age in days: at the change, but at least once a minute,
// so that a clock set forward or back is followed.
qint64 msUntilAgeCheck(const QDateTime& hatched, const QDateTime& now, int age);

// Follows the age of the bird whose live processing folder is shown: `due` comes when the age
// in days changes, at the hatching time of day, or after a clock jump changed it.
class LiveFolderClock : public QObject {
    Q_OBJECT
public:
    explicit LiveFolderClock(QObject* parent = nullptr);

    // The folder was shown for this hatching time, as the window shows it.
    void shown(const QString& hatchedText);

signals:
    void due();

private:
    void arm(const QDateTime& now);

    QTimer* timer_;
    QDateTime hatched_;
    int age_ = 0;
};

} // namespace trillmate
