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

class MyConnection;

// Asks the user for login settings and connects with them; throws EAbort when the user gives up.
class ConnectDialog {
public:
    virtual ~ConnectDialog() = default;
    virtual void execute(MyConnection& connection) = 0;
};

// Throws the database error for a failed driver call.
[[noreturn]] void throwDatabaseError(const QSqlError& error);

// The connection to the MySQL or MariaDB server.
class MyConnection : public QObject {
    Q_OBJECT
public:
    explicit MyConnection(QObject* parent = nullptr);
    ~MyConnection() override;

    const ConnectionSettings& settings() const { return settings_; }
    void setSettings(const ConnectionSettings& s) { settings_ = s; }

    bool loginPrompt() const { return loginPrompt_; }
    void setLoginPrompt(bool on) { loginPrompt_ = on; }
    void setConnectDialog(ConnectDialog* dialog) { dialog_ = dialog; }

    bool connected() const;
    void close();

    // Who asks for the connection: a statement about to run, or a person pressing "connect".
    enum class Asker { Statement, Person };
    // Nothing when open; otherwise connects, through the dialog when mayShowDialog allows it.
    void connectFor(Asker asker);
    // The one rule on the login dialog: only a person asking, with the login prompt on. A
    // login that worked is reused silently by every later reconnect.
    bool mayShowDialog(Asker asker) const;
    // The silent path every statement takes.
    void ensureOpen() { connectFor(Asker::Statement); }

    // Connects with the current settings, no dialog. Throws EMyError.
    void open();
    // Drops a connection the server has lost and connects again with the same settings.
    void reopen();

    QSqlDatabase database() const;

private:
    QString name_;
    ConnectionSettings settings_;
    bool loginPrompt_ = false;
    ConnectDialog* dialog_ = nullptr;
};

// A whole table read into memory, with a current row.
class MyTable : public QObject {
    Q_OBJECT
public:
    MyTable(MyConnection* connection, const QString& tableName, QObject* parent = nullptr);

    bool active() const { return active_; }
    // true: reads every row and makes the first current; false: drops the rows.
    void setActive(bool on);

    bool isEmpty() const { return rows_.empty(); }
    int recordCount() const { return int(rows_.size()); }
    int recNo() const { return current_; }
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }

    // Makes the first row whose column equals value current; false, and no move, when none does.
    bool locate(const QString& column, const QVariant& value);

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
    MyConnection* connection_;
    QString tableName_;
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
