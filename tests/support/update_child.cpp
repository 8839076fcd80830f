// A playback update in a process of its own, for tests that kill it halfway: it replaces the
// folder's files with the sources, and at the pause before renaming says "paused" and waits
// to be killed.
//   update_child FOLDER BIRD SOURCE...
#include "playback/playback_update.h"
#include "runtime/file_listing.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: update_child FOLDER BIRD SOURCE...\n");
        return 2;
    }
    trillmate::FileListing list;
    list.applyFilePath(args[0]);
    const trillmate::UpdateMarker marker{args[1], 500, 4000, trillmate::Trigger::Timer,
                                         QDateTime::currentDateTime()};
    trillmate::replacePlaybackList(
        list, args.mid(2),
        [] {
            std::printf("paused\n");
            std::fflush(stdout);
            QThread::sleep(600);
        },
        marker);
    return 0;
}
