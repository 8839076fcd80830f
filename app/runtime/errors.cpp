/*
 * Turns the exception being handled into values that can be shown, logged or returned: its text, a
 * Fault or an exit status. These functions rethrow it with a bare throw and sort it by their catch
 * clauses, so each needs an active catch around the call; with none, the throw ends in
 * std::terminate. The rest shapes texts for display and writes single lines to stderr.
 */
#include "errors.h"

#include "platform/console.h"

#include <cstdio>

namespace trillmate {

QString exceptionDisplayText(const QString& message) {
    // Compares character codes: "Disk full" gains a stop, and so does "Why?" ('?' is 0x3F, '.' is
    // 0x2E), while "(none)" and "Stop!" stay as they are.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString currentExceptionMessage() {
    // Exception comes first because it is a std::exception too: its QString is returned whole,
    // where what() would pass through the local 8-bit encoding.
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

Fault::Kind databaseFaultKind(int code) {
    switch (code) {
    case 1044: // ER_DBACCESS_DENIED_ERROR
    case 1045: // ER_ACCESS_DENIED_ERROR
    case 1698: // ER_ACCESS_DENIED_NO_PASSWORD_ERROR
        return Fault::Kind::LoginRefused;
    case 2002: // CR_CONNECTION_ERROR (a socket)
    case 2003: // CR_CONN_HOST_ERROR
    case 2005: // CR_UNKNOWN_HOST
        return Fault::Kind::Unreachable;
    case 2006: // CR_SERVER_GONE_ERROR
    case 2013: // CR_SERVER_LOST
    case 4031: // ER_CLIENT_INTERACTION_TIMEOUT: the server's disconnect of an idle client
        return Fault::Kind::ConnectionLost;
    case 1205: // ER_LOCK_WAIT_TIMEOUT
    case 1969: // ER_STATEMENT_TIMEOUT (max_statement_time)
    case 3024: // ER_QUERY_TIMEOUT (MySQL's max_execution_time)
        return Fault::Kind::Timeout;
    case 1049: // ER_BAD_DB_ERROR
    case 1146: // ER_NO_SUCH_TABLE
        return Fault::Kind::UnknownDatabase;
    default:
        return Fault::Kind::Database;
    }
}

Fault currentFault() {
    Fault f;
    // Its inner handler has ended on return, so the throw below finds the same exception again.
    f.words = currentExceptionMessage();
    try {
        throw;
    } catch (const EMyError& e) {
        f.code = e.errorCode();
        f.kind = databaseFaultKind(e.errorCode());
    } catch (const EForeignEntry&) {
        f.kind = Fault::Kind::ForeignEntry;
    } catch (const EPassing&) {
        f.kind = Fault::Kind::Passing;
    } catch (const ELocked&) {
        f.kind = Fault::Kind::Locked;
    } catch (...) {
    }
    // A type that no clause names keeps Kind::Other and code 0, but still carries its words.
    return f;
}

QString applicationTitle(const QString& executablePath) {
    qsizetype slash = -1;
    for (qsizetype i = 0; i < executablePath.size(); ++i)
        if (executablePath[i] == QLatin1Char('/') || executablePath[i] == QLatin1Char('\\'))
            slash = i;
    // With no separator, slash stays -1 and the whole name is kept: "/opt/TrillMate.bin.old" gives
    // "Trillmate", and ".hidden" gives an empty title.
    QString name = executablePath.mid(slash + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

void printLine(const QString& line, Priority priority) {
    // A line break inside the message would start a second line without the priority prefix.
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

// ELocked and EPassing are siblings under EInOutError; a plain EInOutError or an EForeignEntry
// falls through to exitConfig.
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
