// A playback update in a process of its own, for tests that kill it halfway: it replaces the
// folder's files with the sources, and at the first step named STOP ("staged", "deleted",
// "pause", "renamed") says "stopped" and waits to be killed.
//   update_child FOLDER BIRD STOP SOURCE...
#include "playback/playback_update.h"
#include "runtime/file_listing.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: update_child FOLDER BIRD STOP SOURCE...\n");
        return 2;
    }
    const QString stop = args[2];
    const auto wait = [](const QString& step) {
        std::printf("stopped at %s\n", qPrintable(step));
        std::fflush(stdout);
        QThread::sleep(600);
    };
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
                wait(stop);
        },
        marker,
        [&](const QString& step) {
            if (step.startsWith(stop + QLatin1Char(' ')))
                wait(step);
        });
    return 0;
}
