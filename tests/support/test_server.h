#pragma once

#include "runtime/program_settings.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

namespace trillmate::test {

// A test that stops, hangs or kills its server skips itself when the server is shared.
#define NEEDS_OWN_SERVER()                                                                         \
    do {                                                                                           \
        if (trillmate::test::TestServer::external())                                               \
            QSKIP("it stops or signals its server, and this run shares one it cannot control");    \
    } while (false)

inline constexpr const char* ownServerOnly =
    "this test stops or signals its server, and this run's server is shared";

// A private MariaDB server on 127.0.0.1 and a free port, in a temporary folder, with the
// sample schema in database `orn`. Stopped with the object.
class TestServer {
public:
    static constexpr const char* password = "birdsong-test";

    // `options` go to the server as they are (TLS, the binary log, a server id). Under a shared
    // run, `shared` names the server that the run started with those options beside the first,
    // given as TRILLMATE_TEST_SERVER_<SHARED>.
    explicit TestServer(QStringList options = {}, QString shared = {});
    // Set when TRILLMATE_TEST_SERVER names a running server ("HOST:PORT", root with `password`):
    // a test program that cannot start one, under Wine, takes that one and empties it.
    static bool external();
    // Whether this run has the named server (always, when the test starts its own).
    static bool has(const QString& shared);
    ~TestServer();
    // The client options of this helper's own connection, e.g. "SSL_CA=/x/ca.pem".
    void setClientOptions(const QString& options) { clientOptions_ = options; }
    // The server's Unix socket.
    QString socketPath() const;

    // Starts it, on the same port when it ran before.
    void start();
    void stop();
    bool running() const;
    // A server that hangs: stopped with SIGSTOP until resume().
    void hang();
    void resume();
    // Ended at once with SIGKILL.
    void kill();

    int port() const { return port_; }
    ConnectionSettings settings() const;

    // Runs statements as root on `orn`; fails the test (throws) on error.
    void exec(const QString& sql, const QVariantList& values = {});
    // The first row of a query as root on `orn` (empty when there is none).
    QVariantList firstRow(const QString& sql);
    // Empties both tables.
    void clearTables();
    // Adds one bird; a null hatched means SQL NULL.
    void addBird(const QString& id, const QVariant& hatched, const QVariant& baseFolder);
    // Adds one bout and returns its recnum.
    int addBout(const QString& bird, int duration, const QVariant& file);

    // Number of client connections the server has open, this helper's own included.
    int connectionCount();
    // A server status counter, e.g. QUESTIONS.
    qint64 globalStatus(const QString& name);

private:
    QString adminConnection();
#ifndef Q_OS_WIN
    void signal(int sig);
#endif

    QTemporaryDir dir_;
    QStringList options_;
    QString clientOptions_;
    QString shared_;
    bool shutDown_ = false;
    qint64 pid_ = 0;
    int port_ = 0;
    QString admin_;
};

// Writes the program's settings file for this server and a playback folder; `changes` then
// sets single values ("section/name" to value).
void writeProgramSettings(const ConnectionSettings& connection, const QString& playbackFolder,
                          const SettingValues& changes = {});

// The TLS tests' certificates, made in `dir` (see scripts/lib/test-certificates), or the
// folder a shared run made them in (TRILLMATE_TEST_CERTS). Empty when there are none.
QString testCertificates(const QString& dir);

// Sets up the environment of a test program: offscreen platform, private config and data
// folders. Call before the application object is made.
void prepareTestEnvironment();

} // namespace trillmate::test
