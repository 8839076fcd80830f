// A playback update in a process of its own, for tests that kill it halfway: it replaces the
// folder's files with the sources, and at the first step named STOP ("staged", "deleted",
// "pause", "renamed", or one step exactly, "renamed b.wav") says "stopped" and waits to be
// killed.
//   update_child FOLDER BIRD STOP SOURCE...
// The whole update, its selection from the server and its log record included:
//   update_child --updater PORT PASSWORD LOG FOLDER BIRD STOP   (steps "done" and "recorded" too)
#include "bird_records/database.h"
#include "playback/playback_update.h"
#include "runtime/file_listing.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

namespace {

void waitAt(const QString& step) {
    std::printf("stopped at %s\n", qPrintable(step));
    std::fflush(stdout);
    QThread::sleep(600);
}

std::function<void(const QString&)> stopAt(const QString& stop) {
    return [stop](const QString& step) {
        if (step == stop || step.startsWith(stop + QLatin1Char(' ')))
            waitAt(step);
    };
}

int runUpdater(const QStringList& args) {
    trillmate::ConnectionSettings c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = args[0].toInt();
    c.user = QStringLiteral("root");
    c.password = args[1];
    trillmate::MyConnection connection;
    connection.setSettings(c);
    trillmate::MyQuery query(&connection);
    trillmate::PlaybackUpdater updater{trillmate::PlaybackLog(args[2])};
    updater.setOnStep(stopAt(args[5]));
    trillmate::FileListing list;
    list.applyFilePath(args[3]);
    trillmate::UpdateRequest request;
    request.birdId = args[4];
    request.minDuration = 0;
    request.maxDuration = 5000;
    request.folder = list.directory();
    request.listed = list.items();
    request.trigger = trillmate::Trigger::Timer;
    request.confirmed = true;
    const trillmate::UpdateReport report = updater.run(query, request, [] {});
    std::printf("%s\n", qPrintable(trillmate::statusText(report)));
    return report.outcome == trillmate::UpdateReport::Outcome::Replaced ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QStringLiteral("--updater") && args.size() == 7)
        return runUpdater(args.mid(1));
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: update_child FOLDER BIRD STOP SOURCE...\n");
        return 2;
    }
    const QString stop = args[2];
    trillmate::FileListing list;
    list.applyFilePath(args[0]);
    const trillmate::UpdateMarker marker{args[1],
                                         500,
                                         4000,
                                         trillmate::Trigger::Timer,
                                         QDateTime::currentDateTime(),
                                         QStringLiteral("child")};
    trillmate::replacePlaybackList(
        list, args.mid(3),
        [&] {
            if (stop == QStringLiteral("pause"))
                waitAt(stop);
        },
        marker, stopAt(stop));
    return 0;
}
