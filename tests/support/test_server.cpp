#include "test_server.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <stdexcept>
#include <unistd.h>

namespace trillmate::test {

namespace {

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TestServer::TestServer() {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the test server");
}

TestServer::~TestServer() {
    if (!admin_.isEmpty()) {
        QSqlDatabase::database(admin_, false).close();
        QSqlDatabase::removeDatabase(admin_);
    }
    stop();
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

void TestServer::start() {
    const QString data = dir_.filePath(QStringLiteral("data"));
    const bool asRoot = geteuid() == 0;
    if (!installed_) {
        QProcess install;
        // A temporary folder of its own: servers set up at once in a shared /tmp collide.
        QDir().mkpath(dir_.filePath(QStringLiteral("tmp")));
        QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                         QStringLiteral("--tmpdir=") + dir_.filePath(QStringLiteral("tmp")),
                         QStringLiteral("--auth-root-authentication-method=normal"),
                         QStringLiteral("--skip-test-db")};
        if (asRoot)
            args << QStringLiteral("--user=root");
        install.start(QStringLiteral("mariadb-install-db"), args);
        if (!install.waitForFinished(120000) || install.exitCode() != 0)
            throw std::runtime_error("mariadb-install-db failed: " +
                                     install.readAllStandardError().toStdString());
    }
    // Another test program may take the chosen port between the probe and the bind: the
    // server then ends at once, and a new port is tried (a restart keeps its port).
    std::string failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (port_ == 0 || (!installed_ && attempt > 0))
            port_ = freePort();
        try {
            launch(data, asRoot);
            return;
        } catch (const std::exception& e) {
            failure = e.what();
            stop();
        }
    }
    qCritical("test server: %s", failure.c_str());
    throw std::runtime_error(failure);
}

void TestServer::launch(const QString& data, bool asRoot) {
    QStringList args{QStringLiteral("--no-defaults"),
                     QStringLiteral("--datadir=") + data,
                     QStringLiteral("--tmpdir=") + dir_.filePath(QStringLiteral("tmp")),
                     QStringLiteral("--port=%1").arg(port_),
                     QStringLiteral("--bind-address=127.0.0.1"),
                     QStringLiteral("--socket=") + dir_.filePath(QStringLiteral("sock")),
                     QStringLiteral("--pid-file=") + dir_.filePath(QStringLiteral("pid")),
                     QStringLiteral("--log-error=") + dir_.filePath(QStringLiteral("error.log")),
                     QStringLiteral("--skip-name-resolve"),
                     QStringLiteral("--innodb-buffer-pool-size=32M"),
                     QStringLiteral("--skip-log-bin")};
    if (asRoot)
        args << QStringLiteral("--user=root");
    QFile::remove(dir_.filePath(QStringLiteral("error.log")));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/sbin/mariadbd"), args);
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("mariadbd did not start");

    // Wait until it accepts connections; before the first set-up root has no password.
    const QString probeName = QStringLiteral("probe-%1").arg(port_);
    bool ok = false;
    for (int i = 0; i < 300 && !ok; ++i) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), probeName);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(port_);
            db.setUserName(QStringLiteral("root"));
            db.setPassword(installed_ ? QLatin1String(password) : QString());
            ok = db.open();
            if (ok && !installed_) {
                QSqlQuery q(db);
                for (const char* host : {"localhost", "127.0.0.1", "::1"})
                    q.exec(QStringLiteral("ALTER USER root@'%1' IDENTIFIED BY '%2'")
                               .arg(QLatin1String(host), QLatin1String(password)));
                QString schema =
                    readAll(QStringLiteral(TRILLMATE_SOURCE_DIR "/scripts/sample-schema.sql"));
                for (const QString& stmt : schema.split(';')) {
                    QString s = stmt;
                    s.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
                    if (!s.trimmed().isEmpty() && !q.exec(s))
                        throw std::runtime_error(q.lastError().text().toStdString());
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(probeName);
        if (!ok) {
            if (process_.state() != QProcess::Running)
                throw std::runtime_error("mariadbd ended: " +
                                         readAll(dir_.filePath("error.log")).toStdString());
            QThread::msleep(100);
        }
    }
    if (!ok)
        throw std::runtime_error("mariadbd did not accept connections");
    installed_ = true;
}

void TestServer::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(30000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString TestServer::adminConnection() {
    if (admin_.isEmpty())
        admin_ = QStringLiteral("admin-%1").arg(port_);
    QSqlDatabase db = QSqlDatabase::contains(admin_) ? QSqlDatabase::database(admin_, false)
                                                     : QSqlDatabase::addDatabase("QMYSQL", admin_);
    if (!db.isOpen() || !QSqlQuery(db).exec(QStringLiteral("SELECT 1"))) {
        db.close();
        const ConnectionSettings s = settings();
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setPassword(s.password);
        db.setDatabaseName(s.database);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
    }
    return admin_;
}

void TestServer::exec(const QString& sql, const QVariantList& values) {
    QSqlQuery q(QSqlDatabase::database(adminConnection(), false));
    if (!q.prepare(sql))
        throw std::runtime_error(q.lastError().text().toStdString());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
}

void TestServer::clearTables() {
    exec(QStringLiteral("DELETE FROM settings"));
    exec(QStringLiteral("DELETE FROM bouts"));
}

void TestServer::addBird(const QString& id, const QVariant& hatched, const QVariant& baseFolder) {
    exec(QStringLiteral("INSERT INTO settings (bird_ID, hatching_date, output_folder_sound) "
                        "VALUES (?, ?, ?)"),
         {id, hatched, baseFolder});
}

int TestServer::addBout(const QString& bird, int duration, const QVariant& file) {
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
    return q.next() ? q.value(0).toInt() : -1;
}

void writeProgramSettings(const ConnectionSettings& c, const QString& playbackFolder) {
    QSettings file(QSettings::IniFormat, QSettings::UserScope, "trillmate", "trillmate");
    file.clear();
    file.setValue("database/host", c.host);
    file.setValue("database/port", c.port);
    file.setValue("database/name", c.database);
    file.setValue("database/user", c.user);
    file.setValue("database/password", c.password);
    file.setValue("playback/default_folder", playbackFolder);
    file.sync();
}

void prepareTestEnvironment() {
    static QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QDir().mkpath(home.filePath("config"));
}

} // namespace trillmate::test
