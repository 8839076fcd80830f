#include "errors.h"

#include "platform/console.h"

#include <cstdio>

namespace trillmate {

QString exceptionDisplayText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString currentExceptionMessage() {
    try {
        throw;
    } catch (const Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

QString applicationTitle(const QString& executablePath) {
    qsizetype slash = -1;
    for (qsizetype i = 0; i < executablePath.size(); ++i)
        if (executablePath[i] == QLatin1Char('/') || executablePath[i] == QLatin1Char('\\'))
            slash = i;
    QString name = executablePath.mid(slash + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

void printLine(const QString& line, Priority priority) {
    const QByteArray text = QString(line).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8();
    if (stderrIsJournal())
        std::fprintf(stderr, "<%d>%s\n", int(priority), text.constData());
    else
        std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

void printError(const QString& message) {
    printLine(QStringLiteral("trillmate: ") + message, Priority::Error);
}

int startupExitStatus() {
    try {
        throw;
    } catch (const ELocked&) {
        return exitRestartMayMend;
    } catch (const EPassing&) {
        return exitRestartMayMend;
    } catch (...) {
        return exitConfig;
    }
}

} // namespace trillmate
