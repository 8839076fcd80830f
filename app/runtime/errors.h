#pragma once

#include <QString>
#include <stdexcept>

namespace trillmate {

// The program's errors. Handlers never catch them; the event guard shows them.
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

// The text of the error display: the message, with a full stop appended when its last
// character comes after '.'.
QString exceptionDisplayText(const QString& message);

// The application's title as the error display shows it: the executable's file name without
// folder, cut before its first '.', every letter after the first in lower case.
QString applicationTitle(const QString& executablePath);

} // namespace trillmate
