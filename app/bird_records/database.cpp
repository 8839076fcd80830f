/*
 * Runs SQL against a MySQL or MariaDB server through Qt and keeps the results in memory.
 * MyConnection holds one named Qt connection, which ensureOpen() opens on demand, and notes after
 * login which host answered and whether the session is encrypted. MyQuery::execute() and
 * readTable() both go through it and copy the result rows out, so the rows outlive the statement.
 * MyTable is handed such rows and moves a current row over them, telling listeners through
 * changed(), which MyDataSource passes on. Inside MyQuery a failed call travels as
 * DatabaseCallError, so that a dropped connection can be retried once before an EMyError is
 * thrown.
 */
#include "database.h"

#include "platform/system_traits.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include "runtime/errors.h"

#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <mysql.h>

namespace trillmate {

namespace {

// Client errors for a connection the server has dropped: gone away, lost during a query,
// and the server's own disconnect for inactivity.
bool isConnectionLost(const QSqlError& error) {
    // A code that is empty or not a number turns into 0 and so does not count as a lost
    // connection.
    const int code = error.nativeErrorCode().toInt();
    return code == 2006 || code == 2013 || code == 4031;
}

// Carries the driver's error out of runOnce() unconverted, because execute() needs its native code
// to decide on a retry before anything becomes an EMyError.
class DatabaseCallError {
public:
    explicit DatabaseCallError(QSqlError e) : error(std::move(e)) {}
    QSqlError error;
};

} // namespace

void throwDatabaseError(const QSqlError& error) {
    QString message = error.databaseText().trimmed();
    // The server's words come first; an error raised on the client's side may carry the driver's
    // text alone.
    if (message.isEmpty())
        message = error.driverText().trimmed();
    throw EMyError(error.nativeErrorCode().toInt(), message);
}

QString unreachableText(const QString& text, const ConnectionSettings& s, qint64 tookMs) {
    // "Can't connect to server on '127.0.0.1' (111)": the system's error by its number.
    static const QRegularExpression form(QStringLiteral("'([^']*)' \\((\\d+)\\)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return text;
    const QString host = m.captured(1);
    int port = s.port;
    // The message names the host but not its port, so the port is looked up in the host list. With
    // "db1:3306,db2:3307" and a message naming 'db2', port becomes 3307. An entry without a colon
    // leaves s.port standing, and of two entries with ports for one host the last wins.
    for (const QString& entry : s.host.split(QLatin1Char(','))) {
        const QString e = entry.trimmed();
        if (e.section(QLatin1Char(':'), 0, 0) == host && e.contains(QLatin1Char(':')))
            port = e.section(QLatin1Char(':'), 1).toInt();
    }
    QString words;
    switch (m.captured(2).toInt()) {
    case 111:   // ECONNREFUSED
    case 10061: // WSAECONNREFUSED
        words = QStringLiteral("connection refused (no database server listens on that port)");
        break;
    case 115: // EINPROGRESS: the client's connect ended unanswered, or refused at once
        // A refusal comes back at once, while silence lasts until the connect timeout of 15
        // seconds, so 2000 ms tells them apart: 30 ms reads as refused, 15000 ms falls through to
        // timed out.
        if (tookMs < 2000) {
            words = QStringLiteral("connection refused (no database server listens on that port)");
            break;
        }
        [[fallthrough]];
    case 110:   // ETIMEDOUT
    case 10060: // WSAETIMEDOUT
        words = QStringLiteral("timed out (nothing answered: the PC is off, or a firewall drops "
                               "the port)");
        break;
    case 113:   // EHOSTUNREACH
    case 10065: // WSAEHOSTUNREACH
        words = QStringLiteral("no route to the host");
        break;
    case 101:   // ENETUNREACH
    case 10051: // WSAENETUNREACH
        words = QStringLiteral("the network is unreachable");
        break;
    default:
        words = QStringLiteral("system error %1").arg(m.captured(2));
    }
    // Through a socket neither host nor port played a part, so the path is named instead.
    if (!s.socket.isEmpty())
        return QStringLiteral("Can't connect to the database server through the socket %1: %2")
            .arg(s.socket, words);
    return QStringLiteral("Can't connect to the database server %1 on port %2: %3")
        .arg(host)
        .arg(port)
        .arg(words);
}

MyConnection::MyConnection(QObject* parent) : QObject(parent) {
    // Qt keeps its connections in one registry by name, and adding a name again replaces the
    // earlier connection. The counter is atomic so that objects made on different threads still
    // get different names.
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("trillmate-%1").arg(++counter);
    QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name_);
}

MyConnection::~MyConnection() {
    {
        // This handle must be gone before removeDatabase(), which warns that the connection is
        // still in use while a copy exists; the inner block ends its life in time.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase MyConnection::database() const {
    // The false keeps Qt from opening the connection as a side effect of this lookup; opening is
    // left to open(), which sets the host, login and options first.
    return QSqlDatabase::database(name_, false);
}

bool MyConnection::connected() const {
    return database().isOpen();
}

void MyConnection::close() {
    QSqlDatabase db = database();
    db.close();
}

void MyConnection::ensureOpen() {
    if (!connected())
        open();
}

QString tcpHosts(const QString& hosts) {
    QStringList entries;
    for (const QString& e : hosts.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = e.trimmed();
        const QString name = entry.section(QLatin1Char(':'), 0, 0);
        // The client library takes "localhost" for its Unix socket and ignores the port.
        entries.append(name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                           ? QStringLiteral("127.0.0.1") + entry.mid(name.size())
                           : entry);
    }
    return entries.join(QLatin1Char(','));
}

QString connectOptions(const ConnectionSettings& s) {
    // The timeouts are in seconds. execute() reads the same two settings to recognise a statement
    // that ran into one of them, so the values must stay in step.
    QStringList options{QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=15"),
                        QStringLiteral("MYSQL_OPT_READ_TIMEOUT=%1").arg(s.readTimeout),
                        QStringLiteral("MYSQL_OPT_WRITE_TIMEOUT=%1").arg(s.writeTimeout)};
    if (!s.socket.isEmpty())
        options.append(QStringLiteral("UNIX_SOCKET=") + s.socket);
    // With TLS off, the certificate and key paths are left out even when they are set, since
    // passing them would make the client ask for TLS.
    if (s.tls != ConnectionSettings::Tls::Off) {
        if (!s.sslCa.isEmpty())
            options.append(QStringLiteral("SSL_CA=") + s.sslCa);
        if (!s.sslCert.isEmpty())
            options.append(QStringLiteral("SSL_CERT=") + s.sslCert);
        if (!s.sslKey.isEmpty())
            options.append(QStringLiteral("SSL_KEY=") + s.sslKey);
        // Without a CA, any TLS option makes the client ask for TLS; the session's cipher
        // is checked once logged in. Schannel knows no "DEFAULT" ("Unknown cipher suite"),
        // only its protocols' names; TLS 1.2 is what Windows 10 has at most.
        if (s.tls == ConnectionSettings::Tls::Required && s.sslCa.isEmpty())
            options.append(QStringLiteral("SSL_CIPHER=") + QLatin1String(anyTlsCipher));
    }
    return options.join(QLatin1Char(';'));
}

void MyConnection::open() {
    QSqlDatabase db = database();
    if (!db.isValid())
        throw EMyError(0, QStringLiteral("The MySQL driver (QMYSQL) is not installed"));
    db.close();
    // Cleared before connecting, so that a failed attempt leaves no host or encryption state from
    // an earlier session.
    session_ = SessionInfo();
    db.setHostName(settings_.socket.isEmpty() ? tcpHosts(settings_.host)
                                              : QStringLiteral("localhost"));
    db.setPort(settings_.port);
    db.setDatabaseName(settings_.database);
    db.setUserName(settings_.user);
    db.setPassword(settings_.password);
    db.setConnectOptions(connectOptions(settings_));
    QElapsedTimer took;
    took.start();
    const bool ok = db.open();
    // The password is taken out of Qt's connection as soon as the attempt ends, whether it worked
    // or not. settings_ keeps it, which is how reopen() can log in again without asking.
    db.setPassword(QString());
    if (!ok) {
        const QSqlError e = db.lastError();
        const int code = e.nativeErrorCode().toInt();
        const bool viaLocalhost =
            settings_.socket.isEmpty() &&
            settings_.host.split(QLatin1Char(',')).contains(QLatin1String("localhost"));
        // The socket's account is the likely cause only when no password was given, or the
        // server says the account logs in through its socket (1698).
        if ((code == 1698 || (code == 1045 && settings_.password.isEmpty())) && viaLocalhost)
            throw EMyError(code, e.databaseText().trimmed() +
                                     QStringLiteral(" (localhost is reached over TCP: an "
                                                    "account that logs in through the server's "
                                                    "socket needs socket= under [database])"));
        // These are the client's own could-not-connect errors; their text gives the cause as a
        // bare system error number, which unreachableText() puts into words.
        if (code == 2002 || code == 2003)
            throw EMyError(code,
                           unreachableText(e.databaseText().trimmed(), settings_, took.elapsed()));
        throwDatabaseError(e);
    }
    describeSession();
    // This has to follow describeSession(), which sets the flag. Closing makes connected() false,
    // so a later ensureOpen() connects anew and meets this check again.
    if (settings_.tls == ConnectionSettings::Tls::Required && !session_.encrypted) {
        db.close();
        throw EMyError(0, QStringLiteral("The session with %1 is not encrypted, but the setting "
                                         "database/tls is required; nothing was read")
                              .arg(session_.host));
    }
}

QString MyConnection::describe() const {
    if (!connected())
        return QString();
    return (session_.encrypted ? QStringLiteral("encrypted (%1)").arg(session_.tlsVersion)
                               : QStringLiteral("not encrypted")) +
           QStringLiteral(" to ") + session_.host;
}

void MyConnection::describeSession() {
    QSqlDatabase db = database();
    const QVariant handle = db.driver()->handle();
    // The type name of the driver's handle can take either form; with another type the block is
    // skipped and session_.host stays empty. The QVariant holds the MYSQL pointer itself, so
    // data() points to that pointer and is dereferenced once.
    if (handle.isValid() && (qstrcmp(handle.typeName(), "MYSQL*") == 0 ||
                             qstrcmp(handle.typeName(), "st_mysql*") == 0)) {
        MYSQL* mysql = *static_cast<MYSQL* const*>(handle.data());
        const char* host = nullptr;
        unsigned int port = 0;
        const char* socket = nullptr;
        mariadb_get_infov(mysql, MARIADB_CONNECTION_HOST, &host);
        mariadb_get_infov(mysql, MARIADB_CONNECTION_PORT, &port);
        mariadb_get_infov(mysql, MARIADB_CONNECTION_UNIX_SOCKET, &socket);
        session_.host =
            !settings_.socket.isEmpty() && socket
                ? QString::fromUtf8(socket)
                : QStringLiteral("%1:%2").arg(QString::fromUtf8(host ? host : "")).arg(port);
    }
    QSqlQuery q(db);
    // A failure here is not raised: encrypted keeps its initial false, and open() then refuses the
    // session if TLS is required. An empty cipher means an unencrypted session.
    if (q.exec(QStringLiteral("SHOW SESSION STATUS WHERE Variable_name IN ('Ssl_cipher', "
                              "'Ssl_version')")))
        while (q.next()) {
            if (q.value(0).toString() == QLatin1String("Ssl_cipher"))
                session_.encrypted = !q.value(1).toString().isEmpty();
            else
                session_.tlsVersion = q.value(1).toString();
        }
}

void MyConnection::reopen() {
    database().close();
    open();
}

std::vector<QSqlRecord> readTable(MyConnection& connection, const QString& tableName) {
    connection.ensureOpen();
    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    // A table name cannot be bound as a parameter, so it is joined into the statement as it
    // stands. Unlike MyQuery::execute(), a lost connection is not retried here.
    if (!query.exec(QStringLiteral("SELECT * FROM ") + tableName))
        throwDatabaseError(query.lastError());
    std::vector<QSqlRecord> rows;
    while (query.next())
        rows.push_back(query.record());
    // next() returns false both at the end and on an error; without this check a read cut off
    // halfway would pass for the whole table.
    if (query.lastError().isValid())
        throwDatabaseError(query.lastError());
    return rows;
}

MyTable::MyTable(QObject* parent) : QObject(parent) {}

void MyTable::close() {
    // Closing a closed table sends no signal.
    if (!active_)
        return;
    rows_.clear();
    active_ = false;
    current_ = -1;
    bof_ = eof_ = true;
    emit changed();
}

void MyTable::open(std::vector<QSqlRecord> rows) {
    rows_ = std::move(rows);
    active_ = true;
    // Index -1 means no current row, for which fieldValue() gives an invalid value. An empty table
    // stands at both ends at once.
    current_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    emit changed();
}

bool MyTable::locate(const QString& column, const QVariant& value) {
    for (int i = 0; i < recordCount(); ++i) {
        if (rows_[size_t(i)].value(column) != value)
            continue;
        current_ = i;
        bof_ = eof_ = false; // as after stepping onto it
        // Sent even when the row found was already the current one. A closed table has no rows, so
        // it ends in false without a signal.
        emit changed();
        return true;
    }
    return false;
}

bool MyTable::contains(const QString& column, const QVariant& value) const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [&](const QSqlRecord& r) { return r.value(column) == value; });
}

void MyTable::first() {
    if (!active_)
        return;
    current_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    emit changed();
}

void MyTable::last() {
    if (!active_)
        return;
    // An empty table gives 0 - 1 = -1, the same index that open() sets for no row.
    current_ = int(rows_.size()) - 1;
    bof_ = rows_.empty();
    eof_ = true;
    emit changed();
}

void MyTable::next() {
    if (!active_)
        return;
    // The end is reached by trying to step past the last row, not by arriving on it. With three
    // rows, two calls lead from row 0 to row 2 with eof_ still false; a third sets eof_ and stays
    // on row 2, whose values remain readable.
    if (current_ + 1 < recordCount()) {
        ++current_;
        bof_ = false;
    } else {
        eof_ = true;
    }
    emit changed();
}

void MyTable::prior() {
    if (!active_)
        return;
    // The mirror of next(): bof_ is set by a step that finds no earlier row, and a real step back
    // clears eof_.
    if (current_ > 0) {
        --current_;
        eof_ = false;
    } else {
        bof_ = true;
    }
    emit changed();
}

QVariant MyTable::fieldValue(const QString& column) const {
    if (!active_ || current_ < 0 || current_ >= recordCount())
        return {};
    return rows_[size_t(current_)].value(column);
}

MyDataSource::MyDataSource(MyTable* dataSet, QObject* parent) : QObject(parent), dataSet_(dataSet) {
    // The table is pointed to, not owned.
    connect(dataSet_, &MyTable::changed, this, &MyDataSource::dataChanged);
}

MyQuery::MyQuery(MyConnection* connection, QObject* parent)
    : QObject(parent), connection_(connection) {}

void MyQuery::bindValue(const QString& name, const QVariant& value) {
    // Bindings pile up across executions until clearBindings() is called; they are applied in
    // order, so a later value for the same name replaces the earlier one.
    bindings_.emplace_back(name, value);
}

void MyQuery::runOnce() {
    QSqlQuery query(connection_->database());
    query.setForwardOnly(true);
    if (!query.prepare(sql_.join(QLatin1Char('\n'))))
        throw DatabaseCallError(query.lastError());
    for (const auto& [name, value] : bindings_)
        query.bindValue(name, value);
    if (!query.exec())
        throw DatabaseCallError(query.lastError());
    // Rows gather in a local list and reach rows_ only when the read is complete, so an error
    // midway leaves no partial result.
    std::vector<QSqlRecord> rows;
    while (query.next())
        rows.push_back(query.record());
    if (query.lastError().isValid())
        throw DatabaseCallError(query.lastError());
    rows_ = std::move(rows);
}

void MyQuery::execute() {
    // The old result goes first, so a failed execution leaves the query empty rather than showing
    // earlier rows.
    rows_.clear();
    current_ = 0;
    connection_->ensureOpen();
    QElapsedTimer running;
    running.start();
    try {
        runOnce();
    } catch (const DatabaseCallError& first) {
        // A statement that waited out its timeout met a server that does not answer: trying
        // again would only wait once more.
        const qint64 timeoutMs = 1000 * qint64(qMin(connection_->settings().readTimeout,
                                                    connection_->settings().writeTimeout));
        // With timeouts of 30 and 60 seconds the smaller gives 30000 ms, so a lost connection is
        // retried only if the statement failed within 29750 ms. The 250 ms allow for a timeout
        // that is measured slightly short. Time spent in ensureOpen() is not counted.
        if (!isConnectionLost(first.error) || running.elapsed() >= timeoutMs - 250)
            throwDatabaseError(first.error);
        connection_->reopen();
        try {
            runOnce();
        } catch (const DatabaseCallError& second) {
            // A second failure is final, whatever its code, so there is at most one retry.
            throwDatabaseError(second.error);
        }
    }
}

QVariant MyQuery::fieldByName(const QString& column) const {
    if (current_ < 0 || current_ >= recordCount())
        return {};
    return rows_[size_t(current_)].value(column);
}

} // namespace trillmate
