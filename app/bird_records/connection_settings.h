#pragma once

#include <QString>
#include <memory>
#include <optional>

class QSettings;

namespace trillmate {

struct ConnectionSettings {
    QString host = QStringLiteral("localhost");
    int port = 3306;
    QString database = QStringLiteral("orn");
    QString user = QStringLiteral("root");
    QString password;
};

struct ProgramSettings {
    ConnectionSettings connection;
    QString defaultPlaybackFolder;
};

// The program's settings file (INI, user scope).
std::unique_ptr<QSettings> openProgramSettings();

// Reads [database] and [playback]; a missing key takes its default. A value the program
// cannot use throws EConfigError naming the key and the file.
ProgramSettings loadProgramSettings(QSettings& file);

// The playback folder used when the settings name none.
QString builtInPlaybackFolder();

// The last successful login through the connect dialog; never holds a password.
std::optional<ConnectionSettings> loadLastLogin(QSettings& file);
void saveLastLogin(QSettings& file, const ConnectionSettings& login);

} // namespace trillmate
