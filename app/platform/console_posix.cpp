/*
 * Gives a POSIX system's arguments, program path and journal test; ending the process early does
 * nothing here.
 */
#include "platform/console.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace trillmate {

QStringList programArguments(int argc, char* argv[], bool) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

QString runningProgramPath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool stderrIsJournal() {
    // Worked out once, at the first call; a later redirection of stderr is not seen.
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        struct stat st;
        // A variable inherited by a child whose stderr was redirected names another device and
        // inode than descriptor 2.
        return !stream.isEmpty() && ::fstat(2, &st) == 0 &&
               stream == QByteArray::number(quint64(st.st_dev)) + ':' +
                             QByteArray::number(quint64(st.st_ino));
    }();
    return journal;
}

void preferOffscreenPictures() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void endWithoutLibraryEnds(int) {}

} // namespace trillmate
