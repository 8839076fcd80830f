#pragma once

#include "platform/console.h"

#include <QString>
#include <stdexcept>

namespace trillmate {

// The program's errors. A handler lets them pass to the one guard that every event handler
// runs through, which shows them; the worker's jobs and the updater catch them and return
// them as a value (a report, an error text), since they run off the window's thread.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A text that is not a date and time.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a string or list.
class ERangeError : public Exception {
public:
    ERangeError() : Exception(QStringLiteral("Range check error")) {}
};

// A folder or file that cannot be read.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// What another instance holds (a profile, a playback folder): a restart may find it free.
class ELocked : public EInOutError {
public:
    using EInOutError::EInOutError;
};

// An entry at one of the program's own names in a playback folder that is not the program's
// (a link, a FIFO, another user's file): the folder is held until it goes.
class EForeignEntry : public EInOutError {
public:
    using EInOutError::EInOutError;
};

// A file of the program's own that cannot be written for a cause that passes (a full disk):
// a restart may mend it.
class EPassing : public EInOutError {
public:
    using EInOutError::EInOutError;
};

// The program's exit statuses: a start-up error that a restart may mend, one that it cannot
// (as sysexits' EX_CONFIG), and a bad command line.
inline constexpr int exitRestartMayMend = 1;
inline constexpr int exitBadCommandLine = 2;
inline constexpr int exitConfig = 78;

// "trillmate: MESSAGE" as one line on stderr, for whoever reads the journal or the terminal.
void printError(const QString& message);

// How much a line on stderr weighs, as syslog and the journal count it.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };
// Where stderr is the journal's stream (stderrIsJournal), each line carries its priority as
// "<3>", and no time of its own, which the journal adds.
// One line on stderr, with its priority where the journal reads it.
void printLine(const QString& line, Priority priority);

// The exit status for the exception being handled at start-up; call only inside a catch.
int startupExitStatus();

// An error reported by the database server or its client library.
class EMyError : public Exception {
public:
    EMyError(int errorCode, const QString& message) : Exception(message), errorCode_(errorCode) {}
    int errorCode() const { return errorCode_; }

private:
    int errorCode_;
};

// A settings file value the program cannot use.
class EConfigError : public Exception {
public:
    using Exception::Exception;
};

// Ends an operation the user cancelled; shown to nobody.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// The message of the exception being handled; call only inside a catch.
QString currentExceptionMessage();

// A failure as a value, where it leaves the thread or the part that met it: its kind, the
// system's own code (the server's or client library's error number; 0 where there is none)
// and its words, as they are shown and logged.
struct Fault {
    enum class Kind {
        LoginRefused,    // the server refused the login
        Unreachable,     // no server answered at the host and port, or the host is unknown
        ConnectionLost,  // a connection that worked was dropped
        Timeout,         // a statement ran past the server's or the client's limit
        UnknownDatabase, // the database or one of its tables is not there
        Database,        // any other error of the server or its client library
        ForeignEntry,    // an entry at one of the program's names that is not its own
        Passing,         // a cause that passes (a full disk)
        Locked,          // held by another instance
        Other
    };
    Kind kind = Kind::Other;
    int code = 0;
    QString words;

    bool operator==(const Fault&) const = default;
};

// What a database error number means, by the server's and the client library's codes.
Fault::Kind databaseFaultKind(int code);

// The exception being handled, as a fault; call only inside a catch.
Fault currentFault();

// The text of the error display: the message, with a full stop appended when its last
// character comes after '.'.
QString exceptionDisplayText(const QString& message);

// The application's title as the error display shows it: the executable's file name without
// folder, cut before its first '.', every letter after the first in lower case.
QString applicationTitle(const QString& executablePath);

} // namespace trillmate
