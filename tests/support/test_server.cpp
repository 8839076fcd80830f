/*
 * Gives tests a MariaDB server to work on and the helpers to fill, query and disturb it. Without
 * TRILLMATE_TEST_SERVER, start() launches a private server through a bash script and keeps its
 * port and process id, on which stopping, signalling and the liveness check rest; with it, start()
 * takes the port from the environment and loads the schema afresh. The SQL helpers of the class
 * share one named Qt connection, opened at first use and reopened when it no longer answers, so
 * start() comes before them. The free functions at the end prepare a test program's settings file
 * and environment.
 */
#include "test_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <csignal>
#include <unistd.h>
#endif

namespace trillmate::test {

TestServer::TestServer(QStringList options, QString shared)
    : options_(std::move(options)), shared_(std::move(shared)) {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the test server");
}

// The order matters: the connection closes first, then the server stops, and dir_ deletes the
// server's folder only after this body has ended. The `false` keeps database() from reopening a
// closed connection just to close it.
TestServer::~TestServer() {
    if (!admin_.isEmpty()) {
        QSqlDatabase::database(admin_, false).close();
        QSqlDatabase::removeDatabase(admin_);
    }
    if (external()) // the run stops what it started
        return;
    // Destructors are noexcept, so an exception from the launcher that left this one would end the
    // whole test program.
    try {
        stop();
    } catch (const std::exception&) {
    }
}

ConnectionSettings TestServer::settings() const {
    ConnectionSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port_;
    s.database = QStringLiteral("orn");
    s.user = QStringLiteral("root");
    s.password = QLatin1String(password);
    return s;
}

namespace {
// The launcher shared with the demo and the benchmark.
QString launcher(const QStringList& args) {
    // The script's standard output is its answer, while its errors go straight to the test's own.
    // A script that cannot start, runs longer than three minutes, crashes or exits nonzero ends in
    // the same exception.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"),
            QStringList{QStringLiteral(TRILLMATE_SOURCE_DIR "/scripts/lib/private-mariadb")} +
                args);
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("private-mariadb " + args.join(' ').toStdString() + " failed");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

// A variable that is set but empty counts as external too; start() then throws, since it finds no
// port in it.
bool TestServer::external() {
    return qEnvironmentVariableIsSet("TRILLMATE_TEST_SERVER");
}

namespace {
// The name "tls" gives TRILLMATE_TEST_SERVER_TLS.
QByteArray sharedVariable(const QString& shared) {
    return "TRILLMATE_TEST_SERVER_" + shared.toUpper().toLatin1();
}
} // namespace

bool TestServer::has(const QString& shared) {
    return !external() || qEnvironmentVariableIsSet(sharedVariable(shared).constData());
}

QString testCertificates(const QString& dir) {
    if (TestServer::external())
        return qEnvironmentVariable("TRILLMATE_TEST_CERTS");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("bash"),
            {QStringLiteral(TRILLMATE_SOURCE_DIR "/scripts/lib/test-certificates"), dir});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
               ? dir
               : QString();
}

namespace {
// A shared server's `orn` as a new private server has it: the sample schema and no rows.
void loadSchema(const QString& host, int port, const QString& options) {
    // The port in the name keeps the connections to two servers apart. The inner block destroys
    // the database handle and the query before removeDatabase(), which warns of a connection still
    // in use otherwise.
    const QString name = QStringLiteral("schema-%1").arg(port);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
        db.setHostName(host);
        db.setPort(port);
        db.setUserName(QStringLiteral("root"));
        db.setPassword(QLatin1String(TestServer::password));
        db.setConnectOptions(options);
        if (!db.open())
            throw std::runtime_error("the shared test server does not answer: " +
                                     db.lastError().text().toStdString());
        QFile schema(QStringLiteral(":/sample-schema.sql"));
        schema.open(QIODevice::ReadOnly);
        // Comment lines go before the text is split at semicolons: "-- a; b" would otherwise leave
        // " b" at the head of the next statement. The split knows nothing of quotes, so the schema
        // can hold no semicolon inside a string or a trigger body.
        QString text;
        for (const QString& line : QString::fromUtf8(schema.readAll()).split(QLatin1Char('\n')))
            if (!line.startsWith(QStringLiteral("--")))
                text += line + QLatin1Char('\n');
        QSqlQuery q(db);
        QStringList statements{QStringLiteral("DROP DATABASE IF EXISTS orn")};
        statements += text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& statement : statements)
            if (!statement.trimmed().isEmpty() && !q.exec(statement))
                throw std::runtime_error(q.lastError().text().toStdString());
    }
    QSqlDatabase::removeDatabase(name);
}
} // namespace

void TestServer::start() {
    if (external()) {
        if (!options_.isEmpty() && shared_.isEmpty())
            throw std::runtime_error("a server with its own options cannot be a shared one");
        const QString address = qEnvironmentVariable(
            shared_.isEmpty() ? "TRILLMATE_TEST_SERVER" : sharedVariable(shared_).constData());
        // Holds the port of an earlier start, so it is 0 at the first one. Only then is the schema
        // loaded; a later start() of the same object keeps the rows.
        const int first = port_;
        port_ = address.section(QLatin1Char(':'), -1).toInt();
        if (port_ <= 0)
            throw std::runtime_error("the shared server's address is not HOST:PORT");
        if (!first)
            loadSchema(address.section(QLatin1Char(':'), 0, -2), port_, clientOptions_);
        return;
    }
    // At the first start an empty argument holds the port's place. Later the known port is passed,
    // so settings() handed out earlier still lead to the server.
    const QString port = launcher(
        QStringList{QStringLiteral("start"), dir_.filePath(QStringLiteral("server")),
                    QLatin1String(password), port_ ? QString::number(port_) : QString(),
                    QStringLiteral("--"), QStringLiteral("--innodb-buffer-pool-size=32M")} +
        options_);
    port_ = port.toInt();
    // A pid file that cannot be opened reads as empty, which becomes 0 and fails the check below.
    QFile pidFile(dir_.filePath(QStringLiteral("server/pid")));
    pidFile.open(QIODevice::ReadOnly);
    pid_ = pidFile.readAll().trimmed().toLongLong();
    if (port_ <= 0 || pid_ <= 0)
        throw std::runtime_error("private-mariadb gave no port or process");
}

QString TestServer::socketPath() const {
    return dir_.filePath(QStringLiteral("server/sock"));
}

void TestServer::stop() {
    // A shared server that is already down falls through to the last step, which does nothing
    // because pid_ stays 0 in a shared run. A second stop() is therefore harmless there.
    if (external() && running()) {
        if (shared_.isEmpty())
            throw std::runtime_error(ownServerOnly);
        // The run started this one for the test alone: it goes down as the test asks.
        // Its answer may be the lost connection itself.
        QSqlQuery(QSqlDatabase::database(adminConnection(), false))
            .exec(QStringLiteral("SHUTDOWN"));
        QSqlDatabase::database(admin_, false).close();
        // A shared run has no process id to look at, so this flag is what turns running() false.
        shutDown_ = true;
        return;
    }
    if (pid_ > 0)
        launcher({QStringLiteral("stop"), dir_.filePath(QStringLiteral("server"))});
}

bool TestServer::running() const {
    if (external())
        return port_ > 0 && !shutDown_;
#ifdef Q_OS_WIN
    return false;
#else
    // Signal 0 delivers nothing and only asks whether the process exists. It succeeds for a zombie
    // as well, hence the look at the state below.
    if (pid_ <= 0 || ::kill(pid_t(pid_), 0) != 0)
        return false;
    // Not a zombie that nobody has reaped yet.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the program name, which stands in parentheses and may hold some
    // itself. In "42 (a) b) Z 1" the last one is at index 8, and the state at index 10.
    const qsizetype paren = line.lastIndexOf(')');
    return paren < 0 || line.mid(paren + 2, 1) != "Z";
#endif
}

#ifdef Q_OS_WIN

void TestServer::hang() {
    throw std::runtime_error(ownServerOnly);
}

void TestServer::resume() {
    throw std::runtime_error(ownServerOnly);
}

void TestServer::kill() {
    throw std::runtime_error(ownServerOnly);
}

#else

// kill() with 0 or a negative number would reach a whole process group, the test's own included,
// so nothing is sent before a start. The :: is needed because the member kill() hides the system
// call.
void TestServer::signal(int sig) {
    if (external())
        throw std::runtime_error(ownServerOnly);
    if (pid_ > 0)
        ::kill(pid_t(pid_), sig);
}

void TestServer::hang() {
    signal(SIGSTOP);
    // A stop reaches the server's threads a moment later: wait until every one has stopped.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
        // A thread that ends between the listing and the open is passed over, and a process
        // without threads left counts as stopped. After 200 rounds of 5 ms, about a second, the
        // wait gives up silently.
        bool allStopped = true;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid_));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task) + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const qsizetype close = text.lastIndexOf(')');
            if (close < 0 || text.mid(close + 2, 1) != "T")
                allStopped = false;
        }
        if (allStopped)
            return;
        QThread::msleep(5);
    }
}

void TestServer::resume() {
    signal(SIGCONT);
}

// Waits up to 5 seconds (100 times 50 ms) for the end; a zombie already counts as ended in
// running().
void TestServer::kill() {
    signal(SIGKILL);
    for (int i = 0; i < 100 && running(); ++i)
        QThread::msleep(50);
}

#endif

QString TestServer::adminConnection() {
    if (admin_.isEmpty())
        admin_ = QStringLiteral("admin-%1").arg(port_);
    QSqlDatabase db = QSqlDatabase::contains(admin_) ? QSqlDatabase::database(admin_, false)
                                                     : QSqlDatabase::addDatabase("QMYSQL", admin_);
    // isOpen() stays true after the server has gone away, so a small query tests the connection.
    // This lets the helpers go on after a restart. New client options take effect only when the
    // connection is opened again.
    if (!db.isOpen() || !QSqlQuery(db).exec(QStringLiteral("SELECT 1"))) {
        db.close();
        const ConnectionSettings s = settings();
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setPassword(s.password);
        db.setDatabaseName(s.database);
        db.setConnectOptions(clientOptions_);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
    }
    return admin_;
}

// Values bind to the ? marks in order, and a null QVariant becomes SQL NULL.
void TestServer::exec(const QString& sql, const QVariantList& values) {
    QSqlQuery q(QSqlDatabase::database(adminConnection(), false));
    if (!q.prepare(sql))
        throw std::runtime_error(q.lastError().text().toStdString());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
}

QVariantList TestServer::firstRow(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(adminConnection(), false));
    if (!q.exec(sql))
        throw std::runtime_error(q.lastError().text().toStdString());
    // No row gives an empty list, whereas a row with a single NULL gives a list of one null value.
    QVariantList row;
    if (q.next())
        for (int i = 0; i < q.record().count(); ++i)
            row.append(q.value(i));
    return row;
}

void TestServer::clearTables() {
    // DELETE does not reset an AUTO_INCREMENT counter, so tests should take the numbers addBout()
    // returns and not count from 1.
    exec(QStringLiteral("DELETE FROM settings"));
    exec(QStringLiteral("DELETE FROM bouts"));
}

void TestServer::addBird(const QString& id, const QVariant& hatched, const QVariant& baseFolder) {
    exec(QStringLiteral("INSERT INTO settings (bird_ID, hatching_date, output_folder_sound) "
                        "VALUES (?, ?, ?)"),
         {id, hatched, baseFolder});
}

int TestServer::addBout(const QString& bird, int duration, const QVariant& file) {
    // Uses its own query instead of exec(), because the new row's number is read from the query
    // that inserted it.
    QSqlQuery q(QSqlDatabase::database(adminConnection(), false));
    q.prepare(
        QStringLiteral("INSERT INTO bouts (bird_name, bout_duration, file) VALUES (?, ?, ?)"));
    q.addBindValue(bird);
    q.addBindValue(duration);
    q.addBindValue(file);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
    return q.lastInsertId().toInt();
}

int TestServer::connectionCount() {
    QSqlQuery q(QSqlDatabase::database(adminConnection(), false));
    q.exec(QStringLiteral(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND <> 'Daemon'"));
    // COUNT(*) yields a row even for zero, so -1 means that the query failed.
    return q.next() ? q.value(0).toInt() : -1;
}

qint64 TestServer::globalStatus(const QString& name) {
    // The helper's own statements count as well: two readings of QUESTIONS differ even when the
    // tested program sent nothing. An unknown name gives -1.
    QSqlQuery q(QSqlDatabase::database(adminConnection(), false));
    q.prepare(QStringLiteral(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = ?"));
    q.addBindValue(name);
    q.exec();
    return q.next() ? q.value(0).toLongLong() : -1;
}

void writeProgramSettings(const ConnectionSettings& c, const QString& playbackFolder,
                          const SettingValues& changes) {
    ProgramSettings settings;
    settings.connection = c;
    settings.defaultPlaybackFolder = playbackFolder;
    SettingValues values = settingValues(settings);
    // Applied last, so a change wins over the connection and folder set above.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        values.insert(it.key(), it.value());
    const QString path = settingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(iniText(values)) < 0)
        throw std::runtime_error("cannot write the settings file");
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // as the README asks of a lab
}

void prepareTestEnvironment() {
    // Static, so the folder outlives this call and serves the program until its end; a second call
    // uses the same one.
    static QTemporaryDir home;
    // Offscreen, keeping a screen that a test names (offscreen:configfile=…), or the X server
    // (Xvfb) that a run on a named screen asks for.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // All three are needed: "xcb" with a DISPLAY but no TRILLMATE_TEST_SCREEN, as on a desktop,
    // still goes offscreen.
    const bool onX = platform == QLatin1String("xcb") && qEnvironmentVariableIsSet("DISPLAY") &&
                     qEnvironmentVariableIsSet("TRILLMATE_TEST_SCREEN");
    if (!platform.startsWith(QLatin1String("offscreen")) && !onX)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_STATE_HOME", home.filePath("state").toUtf8());
    // Windows names the user's folders in the environment.
    qputenv("APPDATA", QDir::toNativeSeparators(home.filePath("config")).toUtf8());
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(home.filePath("local")).toUtf8());
    QDir().mkpath(home.filePath("config"));
}

} // namespace trillmate::test
