// The lab's board with 200 boxes on 40 PCs and their plan: how long --board takes to read and
// judge it, and how long the Lab window's thread stalls while it reads and shows it again and
// again.
#include "playback/update_report.h"
#include "service/board.h"
#include "widgets/lab_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace trillmate;

// Two measures in one run. The first times readBoardFolder and boardRows directly; the second lets
// a TLabView read the same folder 20 times while a timer watches its thread. The row count from
// the first is what the view's table must match at the end.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray plan = "host,profile,bird,min_ms,max_ms,interval_min,lights\n";
    for (int i = 0; i < 200; ++i) {
        BoardEntry e;
        // Five boxes go to each PC: i = 7 gives pc-01, box3 and bird b107, and i = 199 gives
        // pc-39, box5.
        e.host = QStringLiteral("pc-%1").arg(i / 5, 2, 10, QLatin1Char('0'));
        e.profile = QStringLiteral("box%1").arg(i % 5 + 1);
        e.bird = QStringLiteral("b%1").arg(100 + i);
        e.version = QStringLiteral("2.0"), e.platform = QStringLiteral("linux");
        e.minDuration = 500, e.maxDuration = 4000, e.interval = 5, e.maxAgeMinutes = 15;
        // The remainders mix in boxes in other states: 12 of the 200 do not refresh, four have a
        // heartbeat ten minutes old, and the last update is up to 19 minutes back against a
        // maximum age of 15.
        e.refreshing = i % 17 != 0;
        e.lights = QStringLiteral("07:00-21:00");
        e.lastFinished = isoWithOffset(now.addSecs(-60 * (i % 20)));
        e.nextDue = isoWithOffset(now.addSecs(60 * (5 - i % 5)));
        e.heartbeat = isoWithOffset(now.addSecs(i % 50 == 0 ? -600 : -(i % 60)));
        if (i % 23 == 0)
            e.warnings = {QStringLiteral("Not connected: the database server does not answer")};
        QFile f(dir.filePath(boardFileName(e.host, e.profile)));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QJsonDocument(e.toJson()).toJson());
        // Every 31st box is planned with another bird than it reports: box 31 reports b131 while
        // its plan says b931.
        plan += QStringLiteral("%1,%2,b%3,500,4000,5,07:00-21:00\n")
                    .arg(e.host, e.profile)
                    .arg(i % 31 == 0 ? 900 + i : 100 + i)
                    .toUtf8();
    }
    QFile p(dir.filePath(QStringLiteral("plan.csv")));
    if (!p.open(QIODevice::WriteOnly))
        return 1;
    p.write(plan);
    // Unlike the boxes' files, which close at the end of each pass, this one lives as long as
    // main, so it is closed here to have the plan on disk before the first reading.
    p.close();

    QList<qint64> us;
    qsizetype rows = 0;
    for (int run = 0; run < 21; ++run) {
        QElapsedTimer t;
        t.start();
        const BoardFolder folder = readBoardFolder(dir.path());
        rows = boardRows(folder.entries, folder.plan, QDateTime::currentDateTime(), boardHost())
                   .size();
        us.append(t.nsecsElapsed() / 1000);
    }
    std::sort(us.begin(), us.end());
    std::printf("The lab's board: %lld boxes on 40 PCs with their plan\n", qint64(rows));
    // The times are kept in microseconds; the middle of the 21 sorted ones is index 10, divided by
    // 1000 for ms.
    std::printf("  --board reads and judges it        median of 21 runs: %6.1f ms; goal: under "
                "200 ms\n",
                us[us.size() / 2] / 1000.0);

    // The Lab window read again and again; a timer on its thread measures each stall.
    TLabView view;
    view.show();
    qint64 worst = 0;
    int shown = 0;
    QElapsedTimer since;
    since.start();
    QTimer beat;
    beat.setInterval(1);
    // restart() returns the time since the last tick and begins the next gap at once, so no time
    // between ticks is lost.
    QObject::connect(&beat, &QTimer::timeout, [&] { worst = std::max(worst, since.restart()); });
    // Each reading shown asks for the next one 10 ms later, and the 20th ends the event loop.
    QObject::connect(&view, &TLabView::shown, [&] {
        if (++shown < 20)
            QTimer::singleShot(10, &view, &TLabView::refresh);
        else
            app.quit();
    });
    beat.start();
    // Started anew just before setBoard, so that the first gap holds what setBoard does on this
    // thread but not the setup above.
    since.restart();
    view.setBoard(dir.path());
    // A limit for a view that stops reporting: after a minute the loop ends with fewer than 20
    // readings, and the exit code is 1.
    QTimer::singleShot(60000, &app, &QApplication::quit);
    app.exec();
    std::printf("  the Lab window, %d readings shown  longest stall of its thread: %lld ms; "
                "goal: under 50 ms\n",
                shown, worst);
    return shown == 20 && view.table()->rowCount() == rows ? 0 : 1;
}
