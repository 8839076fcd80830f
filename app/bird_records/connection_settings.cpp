/*
 * Loads the program's settings from an INI file and keeps the last login in the same kind of
 * store. Loading starts from the defaults built into the structs and replaces a value only where
 * the file has the key. Values that cannot be used end in one exception that names key and file,
 * while the last login is read back without those checks.
 */
#include "connection_settings.h"

#include "runtime/errors.h"

#include <QDir>
#include <QSettings>

namespace trillmate {

namespace {

[[noreturn]] void badSetting(const QSettings& file, const QString& key, const QString& problem) {
    throw EConfigError(QStringLiteral("The setting %1 in %2 %3")
                           .arg(key, QDir::toNativeSeparators(file.fileName()), problem));
}

QString text(const QSettings& file, const QString& key, const QString& fallback, bool required) {
    // An absent key is never an error, even for a required setting; only a key that is present but
    // blank is refused.
    if (!file.contains(key))
        return fallback;
    const QString value = file.value(key).toString();
    // Trimming serves the test alone; the value is returned with its spaces, which matters for
    // passwords.
    if (required && value.trimmed().isEmpty())
        badSetting(file, key, QStringLiteral("is empty"));
    return value;
}

int port(const QSettings& file, const QString& key, int fallback) {
    if (!file.contains(key))
        return fallback;
    const QString value = file.value(key).toString().trimmed();
    bool ok = false;
    const int p = value.toInt(&ok);
    // " 3307 " passes after trimming; "0", "70000" and "33a" are refused.
    if (!ok || p < 1 || p > 65535)
        badSetting(file, key,
                   QStringLiteral("is not a whole number from 1 to 65535: \"%1\"").arg(value));
    return p;
}

} // namespace

std::unique_ptr<QSettings> openProgramSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("trillmate"), QStringLiteral("trillmate"));
}

QString builtInPlaybackFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\orn\\out1");
#else
    return QDir::homePath() + QStringLiteral("/orn/out1");
#endif
}

ProgramSettings loadProgramSettings(QSettings& file) {
    ProgramSettings s;
    ConnectionSettings& c = s.connection;
    c.host = text(file, QStringLiteral("database/host"), c.host, true);
    c.port = port(file, QStringLiteral("database/port"), c.port);
    c.database = text(file, QStringLiteral("database/name"), c.database, true);
    c.user = text(file, QStringLiteral("database/user"), c.user, true);
    c.password = text(file, QStringLiteral("database/password"), QString(), false);
    s.defaultPlaybackFolder = text(file, QStringLiteral("playback/default_folder"), {}, false);
    // A folder key that is present but blank counts as not set.
    if (s.defaultPlaybackFolder.trimmed().isEmpty())
        s.defaultPlaybackFolder = builtInPlaybackFolder();
    return s;
}

std::optional<ConnectionSettings> loadLastLogin(QSettings& file) {
    // The host key marks whether a login was ever saved; the other keys fall back to defaults one
    // by one.
    if (!file.contains(QStringLiteral("last_login/host")))
        return std::nullopt;
    ConnectionSettings c;
    c.host = file.value(QStringLiteral("last_login/host")).toString();
    c.port = file.value(QStringLiteral("last_login/port"), c.port).toInt();
    c.database = file.value(QStringLiteral("last_login/name"), c.database).toString();
    c.user = file.value(QStringLiteral("last_login/user"), c.user).toString();
    return c;
}

void saveLastLogin(QSettings& file, const ConnectionSettings& login) {
    file.setValue(QStringLiteral("last_login/host"), login.host);
    file.setValue(QStringLiteral("last_login/port"), login.port);
    file.setValue(QStringLiteral("last_login/name"), login.database);
    file.setValue(QStringLiteral("last_login/user"), login.user);
    // Writes the values out now instead of leaving it to a later moment chosen by QSettings.
    file.sync();
}

} // namespace trillmate
