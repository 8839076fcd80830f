#pragma once

#include "bird_records/connection_settings.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

namespace trillmate::test {

// A private MariaDB server on 127.0.0.1 and a free port, in a temporary folder, with the
// sample schema in database `orn`. Stopped with the object.
class TestServer {
public:
    static constexpr const char* password = "birdsong-test";

    TestServer();
    ~TestServer();

    void start();
    void stop();
    bool running() const { return process_.state() == QProcess::Running; }

    int port() const { return port_; }
    ConnectionSettings settings() const;

    // Runs statements as root on `orn`; fails the test (throws) on error.
    void exec(const QString& sql, const QVariantList& values = {});
    // Empties both tables.
    void clearTables();
    // Adds one bird; a null hatched means SQL NULL.
    void addBird(const QString& id, const QVariant& hatched, const QVariant& baseFolder);
    // Adds one bout and returns its recnum.
    int addBout(const QString& bird, int duration, const QVariant& file);

    // Number of client connections the server has open, this helper's own included.
    int connectionCount();

private:
    void launch(const QString& data, bool asRoot);
    QString adminConnection();

    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    bool installed_ = false;
    QString admin_;
};

// Writes the program's settings file for this server and a playback folder.
void writeProgramSettings(const ConnectionSettings& connection, const QString& playbackFolder);

// Sets up the environment of a test program: offscreen platform, private config and data
// folders. Call before the application object is made.
void prepareTestEnvironment();

} // namespace trillmate::test
