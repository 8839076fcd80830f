// A database across the network: TLS, a list of hosts with a replica to fall back on, and
// localhost over TCP or a socket, against real servers.
#include "bird_records/database.h"
#include "platform/system_traits.h"
#include "playback/playback_update.h"
#include "runtime/errors.h"
#include "test_main.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace trillmate;
using namespace trillmate::test;

namespace {

// Wine's crypt32 refuses the chain engine with a root store of one's own (hExclusiveRoot)
// that Schannel's check of ssl_ca asks for: that check is for a real PC.
bool wineCannotCheckCa() {
#ifdef Q_OS_WIN
    // ntdll.dll is loaded in every Windows process, so the module handle needs no LoadLibrary.
    // Wine's copy exports wine_get_version and Windows' own does not, so a null address means a
    // real PC.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}
constexpr const char* wineCa = "Wine's crypt32 has no chain engine for a CA of one's own";

// A port where nothing listens.
int deadPort() {
    // listen() without a port lets the system pick a free one. The number has to be read while the
    // socket still listens, because serverPort() gives 0 on a closed server.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort(); // closed again when `s` goes
}

} // namespace

// The servers are started once, in initTestCase(), and shared by the tests: `plain` is the one
// reached without TLS, `tlsServer` the one that refuses anything else. A skip or failure there
// keeps Qt Test from running the other functions, including those that use `plain` alone.
class RemoteDbTest : public QObject {
    Q_OBJECT
    QTemporaryDir made;
    QString certs; // where the certificates are
    TestServer plain;
    // A pointer, because its start arguments name certificate files that exist only once
    // initTestCase() has made them.
    std::unique_ptr<TestServer> tlsServer;

    QString cert(const QString& name) const { return certs + "/" + name + ".pem"; }

    // Gives the error's message, or an empty string when the connection opened. `described` is
    // written only on success, so after a failure it keeps what the caller put there. Exceptions
    // other than EMyError pass through to the caller.
    static QString openWith(const ConnectionSettings& s, QString* described = nullptr) {
        MyConnection c;
        c.setSettings(s);
        try {
            c.open();
        } catch (const EMyError& e) {
            return e.message();
        }
        if (described)
            *described = c.describe();
        return QString();
    }

    // Needs `certs` filled in, since cert() only joins it to a name and does not check that the
    // file exists. What a server throws while starting is left to initTestCase() to report.
    void startServers() {
        plain.start();
        tlsServer = std::make_unique<TestServer>(
            QStringList{"--ssl-ca=" + cert("ca"), "--ssl-cert=" + cert("server"),
                        "--ssl-key=" + certs + "/server-key.pem"},
            "tls");
        tlsServer->setClientOptions(QString("SSL_CIPHER=") + anyTlsCipher); // as it insists
        tlsServer->start();
        // SET GLOBAL needs the running server, holds for connections made from now on, and is lost
        // if that server restarts. From here a TCP client without TLS is refused, which the "off"
        // row of tls_data() relies on.
        tlsServer->exec("SET GLOBAL require_secure_transport = ON");
    }

private slots:
    void initTestCase() {
        // A shared run (the Windows build under Wine) starts the TLS server and makes its
        // certificates itself.
        if (!TestServer::has("tls"))
            QSKIP("needs a server with TLS beside the shared one");
        // Set before startServers(), which builds its arguments from it. The files are made in
        // `made`, a temporary folder that lasts as long as the test object and so outlives every
        // test.
        certs = testCertificates(made.path());
        QVERIFY2(!certs.isEmpty(), "no certificates");
        // Turns a server that will not start into an ordinary failure with its reason, instead of
        // an exception escaping into Qt Test.
        try {
            startServers();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    void tls_data() {
        QTest::addColumn<bool>("withTls");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("outcome"); // what describe() starts with, or the error
        // The expected text stops at "TLSv1" so that TLSv1.2 and TLSv1.3 both match, whichever the
        // two sides agree on.
        QTest::newRow("required, with the CA") << true << "required"
                                               << "ca"
                                               << "encrypted (TLSv1";
        QTest::newRow("required, without a CA") << true << "required"
                                                << ""
                                                << "encrypted (TLSv1";
        // The counterpart of the first row: the same server and mode with another CA. Without it,
        // a CA setting that was silently ignored would still pass.
        QTest::newRow("required, a CA that did not sign its certificate") << true << "required"
                                                                          << "otherca"
                                                                          << "error: TLS/SSL error";
        QTest::newRow("required, server without TLS") << false << "required"
                                                      << ""
                                                      << "error: database/tls";
        QTest::newRow("preferred without a CA, server without TLS")
            << false << "preferred"
            << ""
            << "not encrypted to 127.0.0.1:";
        // Nothing follows "error: ", so any message will do, as long as there is one.
        QTest::newRow("off, server that insists on TLS") << true << "off"
                                                         << ""
                                                         << "error: ";
    }
    void tls() {
        QFETCH(bool, withTls);
        QFETCH(QString, mode);
        QFETCH(QString, ca);
        QFETCH(QString, outcome);
        ConnectionSettings s = (withTls ? *tlsServer : plain).settings();
        // Any word other than "off" and "required" becomes Preferred, so a misspelt mode in a row
        // would run as "preferred" and not be reported.
        s.tls = mode == "off"        ? ConnectionSettings::Tls::Off
                : mode == "required" ? ConnectionSettings::Tls::Required
                                     : ConnectionSettings::Tls::Preferred;
        if (!ca.isEmpty())
            s.sslCa = cert(ca);
        QString described;
        QElapsedTimer took;
        took.start();
        const QString error = openWith(s, &described);
        // Under Wine both rows with a CA have to fail in this one known way before they are
        // skipped. A different error, or a connection that works, fails the test and shows that
        // the exception for Wine no longer fits.
        if (!ca.isEmpty() && wineCannotCheckCa()) {
            QVERIFY2(error.contains("CertCreateCertificateChainEngine failed"), qPrintable(error));
            QSKIP(wineCa);
        }
        // The time covers the whole of openWith(). A refused TLS handshake should come back at
        // once, not after the driver has tried again and waited once more.
        QVERIFY2(took.elapsed() < 10000, "a second connect timeout");
        if (outcome.startsWith("error: ")) {
            // mid(7) drops the 7 characters of "error: ". For "error: database/tls" the message
            // must contain "database/tls"; for a bare "error: " the rest is empty, which every
            // string contains, so the check that `error` is not empty does the work there.
            QVERIFY2(!error.isEmpty() && error.contains(outcome.mid(7)), qPrintable(error));
        } else {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY2(described.startsWith(outcome), qPrintable(described));
        }
    }

    // verify cannot be checked through this system's driver: a bad setting, never pretended.
    void verifyIsRefused() {
        try {
            // Refused while the settings are read, before any connection is tried. The path only
            // has to turn up in the message, since the values are handed over directly.
            loadProgramSettings(SettingValues{{"database/tls", "verify"}}, "/lab/trillmate.ini");
            QFAIL("no error");
        } catch (const EConfigError& e) {
            QCOMPARE(e.message(), "The setting database/tls in " +
                                      QDir::toNativeSeparators("/lab/trillmate.ini") +
                                      " is verify, which this system's MySQL driver cannot "
                                      "check; use required with ssl_ca");
        }
    }

    void pathChecks_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        // Qt's MySQL driver takes its connect options as one string separated by ';'. Passed on as
        // it is, this value would end the CA path at "/x" and set SSL_KEY as a second option.
        QTest::newRow("';' in a path") << "database/ssl_ca"
                                       << "/x;SSL_KEY=/y"
                                       << "holds a ';', which the MySQL driver cannot take";
        QTest::newRow("missing file") << "database/ssl_cert"
                                      << "/nonexistent/c.pem"
                                      << "names no file that can be read";
    }
    void pathChecks() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        try {
            loadProgramSettings(SettingValues{{key, value}}, "f.ini");
            QFAIL("no error");
        } catch (const EConfigError& e) {
            QVERIFY2(e.message().contains(problem), qPrintable(e.message()));
        }
    }

    // A key file that others can read gets the chmod 600 warning.
    void readableKeyIsWarned() {
#ifdef Q_OS_WIN
        QSKIP("Windows has no chmod: the user's AppData is the user's own");
#endif
        const QString key = certs + "/client-key.pem";
        // Qt gives owner, user, group and others one hex digit each, so 0x6644 is read and write
        // for the owner and read for the rest, like chmod 644. The last 4 is the bit that makes
        // the key readable by others.
        QFile::setPermissions(key, QFile::Permissions(0x6644));
        Window w(plain);
        writeProgramSettings(plain.settings(), w.playback,
                             {{"database/ssl_key", key}, {"database/ssl_cert", cert("client")}});
        // The form is made only after the settings are written, so that it finds the key when it
        // starts.
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
        QVERIFY2(w.text("status").contains("chmod 600 " + key + ": others can read the TLS key"),
                 qPrintable(w.text("status")));
    }

    // The window says how the database is reached: in the status line's tooltip and in the
    // connect dialog's next opening.
    void windowSaysEncrypted() {
        Window w(*tlsServer);
        SettingValues tls{{"database/tls", "required"}, {"database/ssl_ca", cert("ca")}};
        if (wineCannotCheckCa()) {
            qInfo("%s: encrypted without one", wineCa);
            // Without the CA the connection is still encrypted, only the certificate goes
            // unchecked, so the tooltip can be tested under Wine too.
            tls.remove("database/ssl_ca");
        }
        writeProgramSettings(tlsServer->settings(), w.playback, tls);
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
        // value(0) gives an empty entry when there are no boxes, so building the failure text is
        // harmless when the check passes.
        QVERIFY2(w.modal.boxes.isEmpty(), qPrintable(w.modal.boxes.value(0).text));
        const QString tip = w.get<QLabel>("status")->toolTip();
        // The port ties the text to the TLS server, and the \d accepts any TLSv1.x version.
        QVERIFY2(tip.contains(QRegularExpression(
                     "Database: encrypted \\(TLSv1\\.\\d\\) to 127\\.0\\.0\\.1:" +
                     QString::number(tlsServer->port()))),
                 qPrintable(tip));
    }

    // A host list: the first entry where nothing listens, then the server; the warning names
    // the one that answered. localhost goes over TCP to the port; socket= takes the socket.
    void hosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QString>("inUse");
        QTest::newRow("the second answers")
            << QString("127.0.0.1:%1,127.0.0.1").arg(deadPort()) << ""
            << "127.0.0.1:PORT";
        QTest::newRow("localhost with the port") << "localhost"
                                                 << ""
                                                 << "127.0.0.1:PORT";
        QTest::newRow("a socket") << "ignored.example"
                                  << "SOCKET"
                                  << "SOCKET";
    }
    void hosts() {
        QFETCH(QString, host);
        QFETCH(QString, socket);
        QFETCH(QString, inUse);
#ifdef Q_OS_WIN
        if (socket == "SOCKET")
            QSKIP("the server's Unix socket: Windows reaches a local server by a named pipe");
#endif
        // PORT is replaced first, so a socket path that happens to contain those letters is left
        // alone.
        inUse.replace("PORT", QString::number(plain.port())).replace("SOCKET", plain.socketPath());
        ConnectionSettings s = plain.settings();
        s.host = host;
        s.socket = socket == "SOCKET" ? plain.socketPath() : socket;
        MyConnection c;
        c.setSettings(s);
        c.open();
        QCOMPARE(c.hostInUse(), inUse);
    }

    // The first messages a lab meets, each leading to its fix: socket= only where it may be
    // the cause, a port that nobody listens on named with its host. Each fault's kind comes
    // from the server's or the client's code.
    void connectMessages_data() {
        QTest::addColumn<QString>("user"); // empty: the test's login
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");         // 0: the server's
        QTest::addColumn<QString>("database"); // empty: the test's
        QTest::addColumn<QString>("starts");
        QTest::addColumn<bool>("socketHint");
        QTest::addColumn<Fault::Kind>("kind");
        QTest::newRow("a wrong password") << "root"
                                          << "wrong" << 0 << ""
                                          << "Access denied" << false << Fault::Kind::LoginRefused;
        // The only row that expects the hint: a login refused with no password given may belong to
        // an account that is let in by the socket. With a wrong password, as above, the hint would
        // mislead.
        QTest::newRow("no password, maybe the socket's account")
            << "nobody"
            << "" << 0 << ""
            << "Access denied" << true << Fault::Kind::LoginRefused;
        QTest::newRow("a database that is not there")
            << ""
            << "" << 0 << "no_such_birds"
            << "Unknown database" << false << Fault::Kind::UnknownDatabase;
        // Asked for once and kept, because the row needs the same number as its port and in its
        // message; a second call could give another.
        const int dead = deadPort();
        QTest::newRow("nothing listens on the port")
            << "root"
            << "" << dead << ""
            << QString("Can't connect to the database server 127.0.0.1 on port %1: connection "
                       "refused (no database server listens on that port)")
                   .arg(dead)
            << false << Fault::Kind::Unreachable;
    }
    void connectMessages() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, port);
        QFETCH(QString, database);
        QFETCH(QString, starts);
        QFETCH(bool, socketHint);
        QFETCH(Fault::Kind, kind);
        ConnectionSettings s = plain.settings();
        s.host = "localhost";
        // User and password change together: a row with an empty user keeps the test's own login,
        // and its password column is ignored.
        if (!user.isEmpty())
            s.user = user, s.password = password;
        if (port)
            s.port = port;
        if (!database.isEmpty())
            s.database = database;
        MyConnection c;
        c.setSettings(s);
        // Stays empty if open() succeeds, which the QVERIFY(fault) below turns into a failure
        // before anything is read from it.
        std::optional<Fault> fault;
        try {
            c.open();
        } catch (...) {
            // currentFault() takes no argument and works from the exception being handled, so it
            // has to be called inside the handler.
            fault = currentFault();
        }
        QVERIFY(fault);
        QVERIFY2(fault->words.startsWith(starts), qPrintable(fault->words));
        QCOMPARE(fault->words.contains("socket="), socketHint);
        QCOMPARE(fault->kind, kind);
        QVERIFY(fault->code != 0);
    }

    // A real replica, fed by the first server's binary log, serves the update while the first
    // server is down; the warning names it, and the log records it.
    void replicaServesWhilePrimaryIsDown() {
        if (!TestServer::has("primary") || !TestServer::has("replica"))
            QSKIP("needs a primary and a replica beside the shared server");
        // Replication needs the first server's binary log, and a server id on each side that
        // differs from the other's.
        TestServer primary({"--log-bin=binlog", "--server-id=1", "--binlog-format=ROW"}, "primary");
        primary.start();
        TestServer replica({"--server-id=2", "--read-only=ON"}, "replica");
        replica.start();
        primary.exec("CREATE USER 'repl'@'127.0.0.1' IDENTIFIED BY 'repl-pass'");
        primary.exec("GRANT REPLICATION SLAVE ON *.* TO 'repl'@'127.0.0.1'");
        // Read after the account is made, so the replica starts behind those two statements and
        // does not repeat them. Everything from clearTables() on reaches it through the log. The
        // first two columns are the log file's name and the position in it.
        const QVariantList status = primary.firstRow("SHOW MASTER STATUS");
        QVERIFY(status.size() >= 2);
        replica.exec(QString("CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=%1, "
                             "MASTER_USER='repl', MASTER_PASSWORD='repl-pass', "
                             "MASTER_LOG_FILE='%2', MASTER_LOG_POS=%3")
                         .arg(primary.port())
                         .arg(status[0].toString())
                         .arg(status[1].toString()));
        replica.exec("START SLAVE");
        primary.clearTables();
        primary.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        QTemporaryDir rec;
        touch(rec.filePath("r.wav"));
        primary.addBout("b1", 1000, rec.filePath("r.wav"));
        // Replication runs behind the writes, so the bout must have arrived before the first
        // server stops; otherwise the replica could be left with nothing to serve.
        QTRY_VERIFY_WITH_TIMEOUT(
            replica.firstRow("SELECT COUNT(*) FROM bouts").value(0).toInt() == 1, 20000);
        primary.stop();

        ConnectionSettings s = primary.settings();
        // Each entry carries its own port, as the two servers share an address. The stopped one
        // comes first, so it has to be tried and given up before the replica is used.
        s.host = QString("127.0.0.1:%1,127.0.0.1:%2").arg(primary.port()).arg(replica.port());
        Window w(replica);
        writeProgramSettings(s, w.playback);
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
        QVERIFY2(w.modal.boxes.isEmpty(), qPrintable(w.modal.boxes.value(0).text));
        w.press("update");
        QVERIFY2(w.modal.boxes.isEmpty(), qPrintable(w.modal.boxes.value(0).text));
        // The database holds only the recording's path; the file itself is copied from `rec`,
        // which must therefore still exist here.
        QCOMPARE(filesIn(w.playback), QStringList{"r.wav"});
        const QString replicaHost = QString("127.0.0.1:%1").arg(replica.port());
        QVERIFY2(w.text("status").contains(QString("reading from %1: 127.0.0.1:%2 did not answer")
                                               .arg(replicaHost)
                                               .arg(primary.port())),
                 qPrintable(w.text("status")));
        const QList<QStringList> rows = readCsv(Profile().logPath());
        // The header row and at least one record.
        QVERIFY(rows.size() >= 2);
        const qsizetype column = rows[0].indexOf("db_host");
        // Finds the column by its heading. The check rejects -1, for a heading that is missing,
        // and also the first column.
        QVERIFY(column > 0);
        QCOMPARE(rows.last().value(column), replicaHost);
    }
};

TRILLMATE_TEST_MAIN(RemoteDbTest)
#include "test_remote_db.moc"
