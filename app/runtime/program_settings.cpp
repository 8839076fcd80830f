#include "program_settings.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace trillmate {

namespace {

enum class Check { Text, Required, Port, Seconds, Bool, Count };

struct KeyInfo {
    Setting setting;
    const char* key;
    QString defaultValue; // as the file would spell it
    Check check;
};

QString text(int n) {
    return QString::number(n);
}

const KeyInfo keyTable[] = {
    {Setting::Host, "database/host", QLatin1String(defaults::host), Check::Required},
    {Setting::Port, "database/port", text(defaults::port), Check::Port},
    {Setting::Database, "database/name", QLatin1String(defaults::database), Check::Required},
    {Setting::User, "database/user", QLatin1String(defaults::user), Check::Required},
    {Setting::Password, "database/password", QString(), Check::Text},
    {Setting::ReadTimeout, "database/read_timeout", text(defaults::readTimeoutSeconds),
     Check::Seconds},
    {Setting::WriteTimeout, "database/write_timeout", text(defaults::writeTimeoutSeconds),
     Check::Seconds},
    {Setting::DefaultFolder, "playback/default_folder", QString(), Check::Text},
    {Setting::Resume, "session/resume", defaults::resume ? "true" : "false", Check::Bool},
    {Setting::DurationBouts, "durations/bouts", text(defaults::durationBouts), Check::Count},
};

const KeyInfo& info(Setting s) {
    for (const KeyInfo& k : keyTable)
        if (k.setting == s)
            return k;
    Q_UNREACHABLE();
}

const char* const lastLoginHost = "last_login/host";
const char* const lastLoginPort = "last_login/port";
const char* const lastLoginName = "last_login/name";
const char* const lastLoginUser = "last_login/user";

[[noreturn]] void badSetting(const QString& fileName, const QString& key, const QString& problem) {
    throw EConfigError(QStringLiteral("The setting %1 in %2 %3")
                           .arg(key, QDir::toNativeSeparators(fileName), problem));
}

int wholeNumber(const QString& fileName, const KeyInfo& k, const QString& value, int low, int high,
                const QString& what) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < low || n > high)
        badSetting(fileName, QLatin1String(k.key),
                   QStringLiteral("is not a whole number %1from %2 to %3: \"%4\"")
                       .arg(what)
                       .arg(low)
                       .arg(high)
                       .arg(value));
    return n;
}

} // namespace

QString configFolder() {
#ifdef Q_OS_WIN
    return qEnvironmentVariable("APPDATA") + QStringLiteral("/trillmate");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/trillmate");
#endif
}

QString settingKey(Setting s) {
    return QLatin1String(info(s).key);
}

QString settingsFilePath() {
    return configFolder() + QStringLiteral("/trillmate.ini");
}

SettingValues parseIni(const QByteArray& text, const QString& fileName) {
    SettingValues values;
    QString section;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray bytes = lines[n];
        if (n == 0 && bytes.startsWith("\xEF\xBB\xBF")) // a byte-order mark some editors write
            bytes.remove(0, 3);
        // Stateless: a sequence cut short at the line's end is an error, not held back.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = QString(utf8(bytes)).trimmed();
        auto bad = [&](const QString& why) {
            throw EConfigError(QStringLiteral("The settings file %1 cannot be read: line %2 %3")
                                   .arg(QDir::toNativeSeparators(fileName))
                                   .arg(n + 1)
                                   .arg(why));
        };
        if (utf8.hasError())
            bad(QStringLiteral("holds bytes that are not UTF-8 text"));
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            bad(QStringLiteral("is neither a [section], a key=value, a comment nor blank: \"%1\"")
                    .arg(line));
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
            value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        values.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key, value);
    }
    return values;
}

SettingValues readIniFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw EConfigError(QStringLiteral("The settings file %1 cannot be read: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    return parseIni(file.readAll(), path);
}

QByteArray iniText(const SettingValues& values) {
    QByteArray out;
    QString section;
    bool first = true;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        const QString s = slash < 0 ? QString() : it.key().left(slash);
        if (first || s != section) {
            if (!s.isEmpty())
                out += '[' + s.toUtf8() + "]\n";
            section = s;
            first = false;
        }
        QString value = it.value();
        // Quotes keep blanks at the ends, and a value that is itself quoted.
        if (value != value.trimmed() || (value.startsWith('"') && value.endsWith('"')))
            value = QLatin1Char('"') + value + QLatin1Char('"');
        out += it.key().mid(slash + 1).toUtf8() + '=' + value.toUtf8() + '\n';
    }
    return out;
}

ProgramSettings loadProgramSettings(const SettingValues& values,
                                    const std::function<QString(const QString&)>& fileOf) {
    auto get = [&](Setting s) {
        const KeyInfo& k = info(s);
        const QString key = QLatin1String(k.key);
        const QString value = values.value(key, k.defaultValue);
        if (k.check == Check::Required && value.isEmpty())
            badSetting(fileOf(key), key, QStringLiteral("is empty"));
        return value;
    };
    auto number = [&](Setting s) {
        const KeyInfo& k = info(s);
        const QString file = fileOf(QLatin1String(k.key));
        if (k.check == Check::Port)
            return wholeNumber(file, k, get(s), 1, 65535, QString());
        if (k.check == Check::Count)
            return wholeNumber(file, k, get(s), 1, 1000000, QString());
        return wholeNumber(file, k, get(s), 1, 3600, QStringLiteral("of seconds "));
    };
    auto flag = [&](Setting s) {
        const QString value = get(s).toLower();
        if (value == QLatin1String("true") || value == QLatin1String("yes") || value == "1")
            return true;
        if (value == QLatin1String("false") || value == QLatin1String("no") || value == "0")
            return false;
        badSetting(fileOf(settingKey(s)), settingKey(s),
                   QStringLiteral("is neither true nor false: \"%1\"").arg(get(s)));
    };
    ProgramSettings s;
    ConnectionSettings& c = s.connection;
    c.host = get(Setting::Host);
    c.port = number(Setting::Port);
    c.database = get(Setting::Database);
    c.user = get(Setting::User);
    c.password = get(Setting::Password);
    c.readTimeout = number(Setting::ReadTimeout);
    c.writeTimeout = number(Setting::WriteTimeout);
    s.defaultPlaybackFolder = get(Setting::DefaultFolder);
    if (s.defaultPlaybackFolder.isEmpty())
        s.defaultPlaybackFolder = builtInPlaybackFolder();
    s.resume = flag(Setting::Resume);
    s.durationBouts = number(Setting::DurationBouts);
    return s;
}

ProgramSettings loadProgramSettings(const SettingValues& values, const QString& fileName) {
    return loadProgramSettings(values, [&](const QString&) { return fileName; });
}

ProgramSettings loadProgramSettings(const QString& path, const QString& profilePath) {
    SettingValues values = readIniFile(path);
    QMap<QString, QString> origin;
    QStringList exposed;
    auto exposes = [](const QString& file, const SettingValues& v) {
        if (v.value(settingKey(Setting::Password)).isEmpty())
            return false;
        return bool(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    };
    if (exposes(path, values))
        exposed.append(path);
    if (!profilePath.isEmpty()) {
        const SettingValues own = readIniFile(profilePath);
        for (auto it = own.begin(); it != own.end(); ++it) {
            values.insert(it.key(), it.value());
            origin.insert(it.key(), profilePath);
        }
        if (exposes(profilePath, own))
            exposed.append(profilePath);
    }
    ProgramSettings s =
        loadProgramSettings(values, [&](const QString& key) { return origin.value(key, path); });
    s.readableByOthers = exposed;
    return s;
}

SettingValues settingValues(const ProgramSettings& s) {
    const ConnectionSettings& c = s.connection;
    return {
        {settingKey(Setting::Host), c.host},
        {settingKey(Setting::Port), QString::number(c.port)},
        {settingKey(Setting::Database), c.database},
        {settingKey(Setting::User), c.user},
        {settingKey(Setting::Password), c.password},
        {settingKey(Setting::ReadTimeout), QString::number(c.readTimeout)},
        {settingKey(Setting::WriteTimeout), QString::number(c.writeTimeout)},
        {settingKey(Setting::DefaultFolder), s.defaultPlaybackFolder},
        {settingKey(Setting::Resume), s.resume ? QStringLiteral("true") : QStringLiteral("false")},
        {settingKey(Setting::DurationBouts), QString::number(s.durationBouts)}};
}

QString builtInPlaybackFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\orn\\out1");
#else
    return QDir::homePath() + QStringLiteral("/orn/out1");
#endif
}

QString ProgramState::defaultPath() {
    return configFolder() + QStringLiteral("/state.ini");
}

SettingValues ProgramState::read() const {
    try {
        return readIniFile(path_);
    } catch (const EConfigError&) {
        return {}; // the program's own memory: a damaged file is started afresh
    }
}

QString writePrivateFile(const QString& path, const QByteArray& data) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create %1")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
#ifdef Q_OS_UNIX
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
#endif
    file.write(data);
    if (!file.commit())
        return file.errorString();
    return QString();
}

QString ProgramState::write(const SettingValues& values) const {
    return writePrivateFile(path_, iniText(values));
}

std::optional<ConnectionSettings> ProgramState::lastLogin() const {
    SettingValues values = read();
    if (!values.contains(QLatin1String(lastLoginHost))) {
        try {
            values =
                readIniFile(QFileInfo(path_).absolutePath() + QStringLiteral("/trillmate.ini"));
        } catch (const EConfigError&) {
            return std::nullopt;
        }
        if (!values.contains(QLatin1String(lastLoginHost)))
            return std::nullopt;
    }
    ConnectionSettings c;
    c.host = values.value(QLatin1String(lastLoginHost));
    c.port = values.value(QLatin1String(lastLoginPort)).toInt();
    if (c.port < 1 || c.port > 65535)
        c.port = ConnectionSettings().port;
    c.database = values.value(QLatin1String(lastLoginName), c.database);
    c.user = values.value(QLatin1String(lastLoginUser), c.user);
    return c;
}

QString ProgramState::saveLastLogin(const ConnectionSettings& login) const {
    SettingValues values = read();
    values.insert(QLatin1String(lastLoginHost), login.host);
    values.insert(QLatin1String(lastLoginPort), QString::number(login.port));
    values.insert(QLatin1String(lastLoginName), login.database);
    values.insert(QLatin1String(lastLoginUser), login.user);
    return write(values);
}

} // namespace trillmate
