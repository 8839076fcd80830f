/*
 * Gives a child its own process group so that one signal ends it with its descendants in that
 * group, and splits command lines into words. startAlone must come before the start, because
 * endTree takes the child's number as the group's.
 */
#include "platform/process_tree.h"

#include <QProcess>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace trillmate {

void adoptTree(QProcess&) {} // its group is its own from the start

// A negative number signals the whole group. Zero must not get here: it would mean the caller's
// own group.
void endTree(qint64 group) {
    ::kill(-pid_t(group), SIGKILL);
}

void startAlone(QProcess& process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

std::optional<QStringList> splitCommandLine(const QString& line) {
    QStringList words;
    QString word;
    // Kept apart from word so that quotes can make an empty word: x '' y gives three words.
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype end = line.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return std::nullopt;
            word += line.mid(i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i;; ++i) {
                if (i >= line.size())
                    return std::nullopt;
                const QChar d = line[i];
                if (d == QLatin1Char('"'))
                    break;
                // Inside double quotes a backslash only escapes these.
                if (d == QLatin1Char('\\') && i + 1 < line.size() &&
                    QStringLiteral("\"\\$`").contains(line[i + 1]))
                    ++i;
                // Other backslashes stay: "a\n" keeps both characters after the a, while "\$"
                // gives just $.
                word += line[i];
            }
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 < line.size())
                word += line[++i];
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

bool processRuns(qint64 pid) {
    // Signal 0 only tests for existence; EPERM means the process is there but belongs to someone
    // else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace trillmate
