#pragma once

#include "runtime/program_settings.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <vector>

class QSqlError;

namespace trillmate {

// Throws the database error for a failed driver call.
[[noreturn]] void throwDatabaseError(const QSqlError& error);

// The connection to the MySQL or MariaDB server. It belongs to the thread that made it.
class MyConnection : public QObject {
    Q_OBJECT
public:
    explicit MyConnection(QObject* parent = nullptr);
    ~MyConnection() override;

    const ConnectionSettings& settings() const { return settings_; }
    void setSettings(const ConnectionSettings& s) { settings_ = s; }

    bool connected() const;
    void close();

    // The silent path every statement takes: nothing when open, otherwise connects with the
    // current settings. Throws EMyError.
    void ensureOpen();

    // Connects with the current settings, no dialog. Throws EMyError.
    void open();
    // Drops a connection the server has lost and connects again with the same settings.
    void reopen();

    QSqlDatabase database() const;

    // "encrypted (TLSv1.3) to db2:3306", "not encrypted to 127.0.0.1:3306"; empty when not
    // connected.
    QString describe() const;
    // The host list's entry that answered ("db2:3307"), or the socket.
    QString hostInUse() const { return connected() ? session_.host : QString(); }

private:
    void describeSession();

    struct SessionInfo {
        QString host;
        bool encrypted = false;
        QString tlsVersion;
    };
    QString name_;
    ConnectionSettings settings_;
    SessionInfo session_;
};

// A host list as the client library is given it: "localhost" becomes 127.0.0.1, reached
// over TCP on the port.
QString tcpHosts(const QString& hosts);

// Every row of a table, read through the connection. Throws EMyError.
std::vector<QSqlRecord> readTable(MyConnection& connection, const QString& tableName);

// A whole table held in memory, with a current row; its rows are read elsewhere (readTable)
// and handed over as values.
// A connect that the system refused or that timed out, in words that lead to the fix: the
// host and port, and what the system's error number means (the client library says 115 for
// both a refusal and a timeout: `tookMs` tells them apart).
QString unreachableText(const QString& text, const ConnectionSettings& s, qint64 tookMs);

class MyTable : public QObject {
    Q_OBJECT
public:
    explicit MyTable(QObject* parent = nullptr);

    bool active() const { return active_; }
    // Opens it on these rows, the first current.
    void open(std::vector<QSqlRecord> rows);
    // Drops the rows.
    void close();

    bool isEmpty() const { return rows_.empty(); }
    const std::vector<QSqlRecord>& rows() const { return rows_; }
    int recordCount() const { return int(rows_.size()); }
    int recNo() const { return current_; }
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }

    // Makes the first row whose column equals value current; false, and no move, when none does.
    bool locate(const QString& column, const QVariant& value);
    bool contains(const QString& column, const QVariant& value) const;

    void first();
    void prior();
    void next();
    void last();

    // The current row's value of a column; an invalid QVariant when closed, empty or unknown.
    QVariant fieldValue(const QString& column) const;

signals:
    // The table opened or closed, or the current row moved.
    void changed();

private:
    std::vector<QSqlRecord> rows_;
    int current_ = -1;
    bool active_ = false;
    bool bof_ = true;
    bool eof_ = true;
};

// Binds a table's current row to the data-aware controls.
class MyDataSource : public QObject {
    Q_OBJECT
public:
    explicit MyDataSource(MyTable* dataSet, QObject* parent = nullptr);
    MyTable* dataSet() const { return dataSet_; }

signals:
    void dataChanged();

private:
    MyTable* dataSet_;
};

// A statement with bound parameters; executing it reads every result row into memory.
class MyQuery : public QObject {
    Q_OBJECT
public:
    explicit MyQuery(MyConnection* connection, QObject* parent = nullptr);
    MyConnection* connection() const { return connection_; }

    QStringList& sql() { return sql_; }
    void bindValue(const QString& name, const QVariant& value);
    void clearBindings() { bindings_.clear(); }

    // Runs the statement once; connects first when the connection is closed, and reconnects
    // once when the server had dropped the connection before the statement started (not
    // after a statement ran out its read timeout). Throws EMyError.
    void execute();

    int recordCount() const { return int(rows_.size()); }
    void first() { current_ = 0; }
    void next() { ++current_; }
    bool eof() const { return current_ >= recordCount(); }
    QVariant fieldByName(const QString& column) const;

private:
    void runOnce();

    MyConnection* connection_;
    QStringList sql_;
    std::vector<std::pair<QString, QVariant>> bindings_;
    std::vector<QSqlRecord> rows_;
    int current_ = 0;
};

} // namespace trillmate
