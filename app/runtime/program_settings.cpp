/*
 * Reads the lab's settings files into checked settings, turns settings back into file text, and
 * keeps the program's own memory in a second file. parseIni makes a map of section/key to value; a
 * profile's map is laid over the shared one, and SettingReader checks the values and fills
 * ProgramSettings, throwing EConfigError at the first it cannot use. keyTable serves reading and
 * writing, so both use the same names. ProgramState shares the parser and iniText for the last
 * login and the view places, but takes a damaged file as empty and reports failed writes as text.
 */
#include "program_settings.h"

#include "platform/durable_file.h"
#include "platform/places.h"

#include "errors.h"
#include "profile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <algorithm>
#include <variant>

namespace trillmate {

namespace {

// Which test a value must pass. Required refuses an empty value, Path goes through
// SettingReader::path, and the number kinds pick their range in SettingReader::number, where a new
// kind needs its own case or it gets the range of Seconds. Text is taken as it stands, or marks a
// key whose own reader does the checking, as with database/tls.
enum class Check { Text, Required, Port, Seconds, Bool, Count, Path, Khz, Samples, Db, Hours };

// Where a key's value lives in the settings read, for the keys that are read and written as
// they stand (the rest: none, and their own lines in loadProgramSettings and settingValues).
using Field =
    std::variant<std::monostate, QString ProgramSettings::*, int ProgramSettings::*,
                 bool ProgramSettings::*, QString ConnectionSettings::*, int ConnectionSettings::*>;

// One declaration per key: its name, its default as the file would spell it, its check, and
// where its value goes.
struct KeyInfo {
    Setting setting;
    const char* key;
    // Used only when the key is absent, and put through the same check as a written value, so it
    // has to pass that check itself.
    QString defaultValue;
    Check check;
    Field field;
};

QString text(int n) {
    return QString::number(n);
}

using P = ProgramSettings;
using C = ConnectionSettings;

// The order decides which error is seen: readFields goes down the table and the first unusable
// value throws, so a bad port is named before a bad preview window. A key with {} for its field
// needs its own line both where settings are read and in settingValues.
const KeyInfo keyTable[] = {
    {Setting::Host, "database/host", QLatin1String(defaults::host), Check::Required, &C::host},
    {Setting::Port, "database/port", text(defaults::port), Check::Port, &C::port},
    {Setting::Database, "database/name", QLatin1String(defaults::database), Check::Required,
     &C::database},
    {Setting::User, "database/user", QLatin1String(defaults::user), Check::Required, &C::user},
    {Setting::Password, "database/password", QString(), Check::Text, &C::password},
    {Setting::ReadTimeout, "database/read_timeout", text(defaults::readTimeoutSeconds),
     Check::Seconds, &C::readTimeout},
    {Setting::WriteTimeout, "database/write_timeout", text(defaults::writeTimeoutSeconds),
     Check::Seconds, &C::writeTimeout},
    {Setting::DefaultFolder, "playback/default_folder", QString(), Check::Text,
     &P::defaultPlaybackFolder},
    {Setting::Resume, "session/resume", defaults::resume ? "true" : "false", Check::Bool,
     &P::resume},
    {Setting::DurationBouts, "durations/bouts", text(defaults::durationBouts), Check::Count,
     &P::durationBouts},
    {Setting::OnFailure, "alerts/on_failure", QString(), Check::Text, &P::onFailure},
    {Setting::OnRecovery, "alerts/on_recovery", QString(), Check::Text, &P::onRecovery},
    {Setting::OnSuccess, "alerts/on_success", QString(), Check::Text, &P::onSuccess},
    {Setting::MetricsDir, "metrics/textfile_dir", QString(), Check::Text, &P::metricsDir},
    {Setting::YokeSource, "yoke/source", QString(), Check::Text, &P::yokeSource},
    {Setting::YokeLog, "yoke/log", QString(), Check::Text, &P::yokeLog},
    {Setting::Tls, "database/tls", QLatin1String(defaults::tls), Check::Text, {}},
    {Setting::SslCa, "database/ssl_ca", QString(), Check::Path, &C::sslCa},
    {Setting::SslCert, "database/ssl_cert", QString(), Check::Path, &C::sslCert},
    {Setting::SslKey, "database/ssl_key", QString(), Check::Path, &C::sslKey},
    {Setting::Socket, "database/socket", QString(), Check::Path, &C::socket},
    {Setting::PreviewMaxKhz, "preview/max_khz", text(defaults::previewMaxKhz), Check::Khz,
     &P::previewMaxKhz},
    {Setting::PreviewWindow, "preview/window", text(defaults::previewWindow), Check::Samples,
     &P::previewWindow},
    {Setting::PreviewHop, "preview/hop", text(defaults::previewHop), Check::Samples,
     &P::previewHop},
    {Setting::PreviewFloorDb, "preview/floor_db", text(defaults::previewFloorDb), Check::Db,
     &P::previewFloorDb},
    {Setting::EchoGuard, "echo/guard", defaults::echoGuard ? "on" : "off", Check::Text, {}},
    {Setting::EchoThreshold,
     "echo/threshold",
     QString::number(defaults::echoThreshold),
     Check::Text,
     {}},
    {Setting::EchoWindowHours, "echo/window_hours", text(defaults::echoWindowHours), Check::Hours,
     &P::echoWindowHours},
    {Setting::Lights, "schedule/lights", QStringLiteral("always"), Check::Text, {}},
    {Setting::Species, "export/species", QLatin1String(defaults::species), Check::Required,
     &P::species},
    {Setting::Board, "lab/board", QString(), Check::Text, &P::boardDir},
    {Setting::PathMap, "paths/map", QString(), Check::Text, {}},
};

// Keys whose every line counts; their values are kept one a line.
bool repeats(const QString& key) {
    // parseIni joins the values of such a key with '\n', and iniText splits them again. For other
    // keys a later line replaces the earlier one.
    return key == QLatin1String("paths/map");
}

const KeyInfo& info(Setting s) {
    for (const KeyInfo& k : keyTable)
        if (k.setting == s)
            return k;
    // Each Setting needs a row in keyTable: getting here is undefined behaviour, not a reported
    // error.
    Q_UNREACHABLE();
}

// A remembered login, not settings, so these have no row in keyTable. lastLogin also looks for
// them in trillmate.ini, so knownKeys lists them to keep them out of the unknown keys.
const char* const lastLoginHost = "last_login/host";
const char* const lastLoginPort = "last_login/port";
const char* const lastLoginName = "last_login/name";
const char* const lastLoginUser = "last_login/user";

// Whether others than the user may read a file. On Windows the read bits that Qt reports say
// nothing of who may read it: the user's AppData is the user's own, and no chmod applies.
bool readableByOthers(const QString& file) {
    return modesTellReaders() &&
           (QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

// Both ends of the range are allowed. `what` stands right before "from", so it is empty or ends in
// a blank: "of kHz " gives "is not a whole number of kHz from 1 to 200".
int wholeNumber(const QString& fileName, const KeyInfo& k, const QString& value, int low, int high,
                const QString& what) {
    bool ok = false;
    const int n = value.toInt(&ok);
    // toInt() also clears ok for empty text, for 12.5 and for a number too large for an int, so
    // these are refused here too.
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

// Always throws, and flag(), onOff() and tls() rely on it: they end on this call with no value to
// return after it.
void badSetting(const QString& fileName, const QString& key, const QString& problem) {
    // This form of arg() fills all three places in one pass, so a %1 inside the quoted value is
    // left as it is.
    throw EConfigError(QStringLiteral("The setting %1 in %2 %3")
                           .arg(key, QDir::toNativeSeparators(fileName), problem));
}

QString settingKey(Setting s) {
    return QLatin1String(info(s).key);
}

QString settingDefault(Setting s) {
    return info(s).defaultValue;
}

QString settingsFilePath() {
    return configFolder() + QStringLiteral("/trillmate.ini");
}

// Keys come out as section/key, or as the bare key outside any section. Unusable lines are
// collected and thrown together at the end, so the user sees them all at once and a caller never
// gets half a file. `lines` may be null; otherwise it takes the line of each key and section, for
// unknownSettings.
SettingValues parseIni(const QByteArray& text, const QString& fileName, IniLines* lines) {
    SettingValues values;
    QString section;
    QStringList bad; // every line that cannot be read, each in one go
    // The bytes are split before decoding, so bad bytes in one line do not touch the next and the
    // line numbers hold. A Windows line end leaves a '\r', which trimmed() takes off below.
    const QList<QByteArray> textLines = text.split('\n');
    for (qsizetype n = 0; n < textLines.size(); ++n) {
        QByteArray bytes = textLines[n];
        if (n == 0 && bytes.startsWith("\xEF\xBB\xBF")) // a byte-order mark some editors write
            bytes.remove(0, 3);
        // Stateless: a sequence cut short at the line's end is an error, not held back.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoding runs as the QString is made, so hasError() tells something only after this
        // line.
        const QString line = QString(utf8(bytes)).trimmed();
        if (utf8.hasError()) {
            bad.append(QStringLiteral("line %1 holds bytes that are not UTF-8 text").arg(n + 1));
            continue;
        }
        // Only a whole line can be a comment: `port=3306 ; note` has the value `3306 ; note`,
        // which the number check then refuses.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // [ database ] is the same section as [database], but case counts. A bare [] goes back
            // to keys without a section.
            section = line.mid(1, line.size() - 2).trimmed();
            // A section that comes twice keeps the line of its first header; a repeated key keeps
            // its last line.
            if (lines && !lines->sections.contains(section))
                lines->sections.insert(section, int(n + 1));
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // -1 means no '=' at all, 0 nothing before it. Only the first '=' divides, so
        // `on_failure=run --to=lab` has the value `run --to=lab`.
        if (eq <= 0) {
            bad.append(QStringLiteral("line %1 is neither a [section], a key=value, a comment "
                                      "nor blank: \"%2\"")
                           .arg(n + 1)
                           .arg(line));
            continue;
        }
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // The quotes come off after the trimming, so blanks inside them survive. One pair is
        // removed and nothing is unescaped; a lone quote mark is too short to be a pair and stays.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
            value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        const QString full = section.isEmpty() ? key : section + QLatin1Char('/') + key;
        // Two map= lines under [paths] become one value, "A => B" and "C => D" with '\n' between;
        // a second port= simply replaces the first.
        if (repeats(full) && values.contains(full))
            values[full] += QLatin1Char('\n') + value;
        else
            values.insert(full, value);
        if (lines)
            lines->keys.insert(full, int(n + 1));
    }
    if (!bad.isEmpty())
        throw EConfigError(
            QStringLiteral("The settings file %1 cannot be read: %2")
                .arg(QDir::toNativeSeparators(fileName), bad.join(QStringLiteral("; "))));
    return values;
}

SettingValues readIniFile(const QString& path, IniLines* lines) {
    QFile file(path);
    // A missing file is no error: without values the defaults stand, and a profile need not have a
    // file of its own.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw EConfigError(QStringLiteral("The settings file %1 cannot be read: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    return parseIni(file.readAll(), path, lines);
}

namespace {

// Every key the program reads from the lab's file, older versions' included.
QStringList knownKeys() {
    QStringList keys;
    for (const KeyInfo& k : keyTable)
        keys.append(QLatin1String(k.key));
    for (const char* k : {lastLoginHost, lastLoginPort, lastLoginName, lastLoginUser})
        keys.append(QLatin1String(k));
    return keys;
}

// Levenshtein distance with one row kept instead of the whole table: after round i, row[j] is the
// cost of turning the first i characters of a into the first j of b. From prt to port it is 1, an
// insertion; from hots to host it is 2, since a swap counts as two changes.
int editDistance(const QString& a, const QString& b) {
    QList<int> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // The old row[j] is the diagonal for the next column, so it is saved before it is
            // overwritten.
            const int above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

QString nearest(const QString& unknown, const QStringList& known) {
    QString best;
    // One more than the largest distance accepted: only names at most two changes away are
    // offered. The first of equally near names wins, and an empty result means no suggestion.
    int distance = 3;
    for (const QString& k : known)
        if (const int d = editDistance(unknown, k); d < distance) {
            distance = d;
            best = k;
        }
    return best;
}

QString sectionOf(const QString& key) {
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : key.left(slash);
}

QString nameOf(const QString& key) {
    // Without a slash indexOf() gives -1, so mid(0) returns the whole key.
    return key.mid(key.indexOf(QLatin1Char('/')) + 1);
}

} // namespace

// Names are compared exactly, so Host in [database] is unknown and gets host as its suggestion.
// The result is text to show; loading goes on.
QStringList unknownSettings(const IniLines& lines, const QString& fileName) {
    const QStringList keys = knownKeys();
    QStringList sections;
    for (const QString& k : keys)
        if (!sections.contains(sectionOf(k)))
            sections.append(sectionOf(k));
    QList<QPair<int, QString>> found;
    const QString where =
        QStringLiteral("The settings file %1, line %2: %3").arg(QDir::toNativeSeparators(fileName));
    for (auto it = lines.keys.begin(); it != lines.keys.end(); ++it) {
        if (keys.contains(it.key()))
            continue;
        const QString section = sectionOf(it.key());
        QString text =
            section.isEmpty()
                ? QStringLiteral("unknown key %1 outside any section").arg(it.key())
                : QStringLiteral("unknown key %1 in [%2]").arg(nameOf(it.key()), section);
        // The section is compared along with the name, so a slip in it is found too: host under
        // [databse] is one change from database/host and gets "did you mean [database] host?".
        if (const QString near = nearest(it.key(), keys); !near.isEmpty())
            text += QStringLiteral(" (did you mean %1?)")
                        .arg(sectionOf(near) == section
                                 ? nameOf(near)
                                 : QStringLiteral("[%1] %2").arg(sectionOf(near), nameOf(near)));
        found.append({it.value(), where.arg(it.value()).arg(text)});
    }
    for (auto it = lines.sections.begin(); it != lines.sections.end(); ++it) {
        if (sections.contains(it.key()))
            continue;
        // An unknown section gets a line of its own only when it is empty. The known sections come
        // from the known keys, so any key in an unknown section was reported by the loop above.
        bool holdsKeys = false;
        for (const QString& k : lines.keys.keys())
            holdsKeys = holdsKeys || sectionOf(k) == it.key();
        if (holdsKeys)
            continue; // each of its keys is said
        QString text = QStringLiteral("unknown section [%1]").arg(it.key());
        if (const QString near = nearest(it.key(), sections); !near.isEmpty())
            text += QStringLiteral(" (did you mean [%1]?)").arg(near);
        found.append({it.value(), where.arg(it.value()).arg(text)});
    }
    // Pairs sort by line number first, which puts keys and sections together in the file's order.
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto& f : found)
        out.append(f.second);
    return out;
}

// The reverse of parseIni. A named section's header is written when a key's section differs from
// the one before, so the keys of a section have to be neighbours in the map to share one header.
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
        // A repeating key goes out as one line per value; a raw '\n' inside a value would cut it
        // short when the file is read again.
        const QStringList lines =
            repeats(it.key()) ? it.value().split(QLatin1Char('\n')) : QStringList{it.value()};
        // The value `"a"`, quotes included, is written as `""a""`, and parseIni takes one pair off
        // again.
        for (QString value : lines) {
            // Quotes keep blanks at the ends, and a value that is itself quoted.
            if (value != value.trimmed() || (value.startsWith('"') && value.endsWith('"')))
                value = QLatin1Char('"') + value + QLatin1Char('"');
            out += it.key().mid(slash + 1).toUtf8() + '=' + value.toUtf8() + '\n';
        }
    }
    return out;
}

namespace {

// Reads the settings' values by key, each checked as its key says; a value that cannot be used
// ends start-up, naming the file it came from.
struct SettingReader {
    // Both members are references: the map and the function have to outlive the reader, which
    // loadProgramSettings keeps as a local.
    const SettingValues& values;
    const std::function<QString(const QString&)>& fileOf;

    QString file(Setting s) const { return fileOf(settingKey(s)); }
    QString get(Setting s) const {
        const KeyInfo& k = info(s);
        const QString key = QLatin1String(k.key);
        // The default stands in for an absent key only. `port=` with nothing after it is an empty
        // value, which the number check refuses, while an empty Text value is accepted.
        const QString value = values.value(key, k.defaultValue);
        if (k.check == Check::Required && value.isEmpty())
            badSetting(fileOf(key), key, QStringLiteral("is empty"));
        return value;
    }
    int number(Setting s) const {
        const KeyInfo& k = info(s);
        const QString f = file(s);
        switch (k.check) {
        case Check::Port:
            return wholeNumber(f, k, get(s), 1, 65535, QString());
        case Check::Count:
            return wholeNumber(f, k, get(s), 1, 1000000, QString());
        case Check::Khz:
            return wholeNumber(f, k, get(s), 1, 200, QStringLiteral("of kHz "));
        case Check::Samples:
            return wholeNumber(f, k, get(s), 16, 16384, QStringLiteral("of samples "));
        case Check::Db:
            return wholeNumber(f, k, get(s), -200, -10, QStringLiteral("of dB "));
        case Check::Hours:
            return wholeNumber(f, k, get(s), 1, 720, QStringLiteral("of hours "));
        // Check::Seconds, from one second to an hour.
        default:
            return wholeNumber(f, k, get(s), 1, 3600, QStringLiteral("of seconds "));
        }
    }
    // A file the driver is given: its option string splits on ';'.
    QString path(Setting s) const {
        const QString value = get(s);
        if (value.contains(QLatin1Char(';')))
            badSetting(file(s), settingKey(s),
                       QStringLiteral("holds a ';', which the MySQL driver cannot take: \"%1\"")
                           .arg(value));
        // An empty path is the default and passes. A socket is checked for ';' only, not for being
        // readable. A relative path is looked up from the working directory.
        if (!value.isEmpty() && s != Setting::Socket && !QFileInfo(value).isReadable())
            badSetting(file(s), settingKey(s),
                       QStringLiteral("names no file that can be read: \"%1\"").arg(value));
        return value;
    }
    // Case is ignored, but the message quotes the text as it was written. An empty value is
    // refused as well.
    bool flag(Setting s) const {
        const QString value = get(s).toLower();
        if (value == QLatin1String("true") || value == QLatin1String("yes") || value == "1")
            return true;
        if (value == QLatin1String("false") || value == QLatin1String("no") || value == "0")
            return false;
        badSetting(file(s), settingKey(s),
                   QStringLiteral("is neither true nor false: \"%1\"").arg(get(s)));
    }
    // Kept apart from flag(): echo/guard takes on and off, and `true` is refused there.
    // settingValues has to write these same two words.
    bool onOff(Setting s) const {
        const QString value = get(s).toLower();
        if (value == QLatin1String("on"))
            return true;
        if (value == QLatin1String("off"))
            return false;
        badSetting(file(s), settingKey(s),
                   QStringLiteral("is neither on nor off: \"%1\"").arg(get(s)));
    }
    // A decimal between 0 and 1, exclusive.
    double fraction(Setting s) const {
        bool ok = false;
        const double v = get(s).toDouble(&ok);
        if (!ok || v <= 0 || v >= 1)
            badSetting(file(s), settingKey(s),
                       QStringLiteral("is not a number between 0 and 1: \"%1\"").arg(get(s)));
        return v;
    }
    LightSchedule lights() const {
        QString why;
        // On failure parse() returns nothing and its reason in `why` becomes the message.
        // badSetting throws, so *l is reached only with a value.
        const std::optional<LightSchedule> l = LightSchedule::parse(get(Setting::Lights), &why);
        if (!l)
            badSetting(file(Setting::Lights), settingKey(Setting::Lights), why);
        return *l;
    }
    ConnectionSettings::Tls tls() const {
        const QString tls = get(Setting::Tls).toLower();
        if (tls == QLatin1String("off"))
            return ConnectionSettings::Tls::Off;
        if (tls == QLatin1String("preferred"))
            return ConnectionSettings::Tls::Preferred;
        if (tls == QLatin1String("required"))
            return ConnectionSettings::Tls::Required;
        // Refused by name, ahead of the general message, so that the text can point to required
        // with ssl_ca.
        if (tls == QLatin1String("verify"))
            throw EConfigError(QStringLiteral("The setting database/tls in %1 is verify, which "
                                              "this system's MySQL driver cannot check; use "
                                              "required with ssl_ca")
                                   .arg(QDir::toNativeSeparators(file(Setting::Tls))));
        badSetting(
            file(Setting::Tls), settingKey(Setting::Tls),
            QStringLiteral("is none of off, preferred, required: \"%1\"").arg(get(Setting::Tls)));
    }
};

// Reads each key that has a field into it, in the table's order, each checked as its key
// says.
void readFields(const SettingReader& r, ProgramSettings& s) {
    // PathMap is the one key without a field that this loop passes over; loadProgramSettings
    // parses it afterwards.
    for (const KeyInfo& k : keyTable) {
        const Setting key = k.setting;
        std::visit(
            [&](auto field) {
                using F = decltype(field);
                // The type of the member pointer picks target and reader at compile time; with a
                // plain if, the text assignment would have to compile for an int member too. A
                // monostate matches no branch and leaves the key to the tests below.
                if constexpr (std::is_same_v<F, QString P::*>)
                    s.*field = k.check == Check::Path ? r.path(key) : r.get(key);
                else if constexpr (std::is_same_v<F, int P::*>)
                    s.*field = r.number(key);
                else if constexpr (std::is_same_v<F, bool P::*>)
                    s.*field = r.flag(key);
                else if constexpr (std::is_same_v<F, QString C::*>)
                    s.connection.*field = k.check == Check::Path ? r.path(key) : r.get(key);
                else if constexpr (std::is_same_v<F, int C::*>)
                    s.connection.*field = r.number(key);
            },
            k.field);
        if (key == Setting::Tls)
            s.connection.tls = r.tls();
        else if (key == Setting::EchoGuard)
            s.echoGuard = r.onOff(key);
        else if (key == Setting::EchoThreshold)
            s.echoThreshold = r.fraction(key);
        else if (key == Setting::Lights)
            s.lights = r.lights();
    }
}

// The text a key's field holds, as the file spells it.
std::optional<QString> fieldText(const KeyInfo& k, const ProgramSettings& s) {
    // nullopt marks a key without a field, which is not the same as empty text: an empty value is
    // still written, as `key=`.
    return std::visit(
        [&](auto field) -> std::optional<QString> {
            using F = decltype(field);
            if constexpr (std::is_same_v<F, std::monostate>)
                return std::nullopt;
            else if constexpr (std::is_same_v<F, QString P::*>)
                return s.*field;
            else if constexpr (std::is_same_v<F, int P::*>)
                return QString::number(s.*field);
            else if constexpr (std::is_same_v<F, bool P::*>)
                return s.*field ? QStringLiteral("true") : QStringLiteral("false");
            else if constexpr (std::is_same_v<F, QString C::*>)
                return s.connection.*field;
            else
                return QString::number(s.connection.*field);
        },
        k.field);
}

} // namespace

// fileOf gives the file a key came from, for the messages and for yokeFile. Each value is first
// checked alone in readFields; the checks that compare values come after it, since they need s
// filled.
ProgramSettings loadProgramSettings(const SettingValues& values,
                                    const std::function<QString(const QString&)>& fileOf) {
    const SettingReader r{values, fileOf};
    ProgramSettings s;
    readFields(r, s);
    // The table's default is empty, so the built-in folder is put in here. settingValues therefore
    // writes that folder out, not an empty value.
    if (s.defaultPlaybackFolder.isEmpty())
        s.defaultPlaybackFolder = builtInPlaybackFolder();
    // Each has passed 16 to 16384 alone, but they can still clash: a window of 512 takes a hop of
    // 512, not one of 1024.
    if (s.previewHop > s.previewWindow)
        badSetting(r.file(Setting::PreviewHop), settingKey(Setting::PreviewHop),
                   QStringLiteral("is larger than preview/window: \"%1\"").arg(s.previewHop));
    // The log's file when yoke/log is set, otherwise the file of yoke/source, even when neither
    // key has a value.
    s.yokeFile = r.file(s.yokeLog.isEmpty() ? Setting::YokeSource : Setting::YokeLog);
    if (!s.yokeSource.isEmpty() && !s.yokeLog.isEmpty())
        badSetting(r.file(Setting::YokeLog), settingKey(Setting::YokeLog),
                   QStringLiteral("is set beside yoke/source: a yoked profile follows one box, "
                                  "by its profile or by its log"));
    // The same rule as for a profile's own name, from which Profile builds its file names.
    if (!s.yokeSource.isEmpty() && !validProfileName(s.yokeSource))
        badSetting(r.file(Setting::YokeSource), settingKey(Setting::YokeSource),
                   QStringLiteral("is not a profile's name: \"%1\"").arg(s.yokeSource));
    // Split back into the lines that parseIni joined; an empty value leaves the rules empty.
    if (const QString map = r.get(Setting::PathMap); !map.isEmpty())
        s.paths = PathRules::parse(map.split(QLatin1Char('\n')), r.file(Setting::PathMap));
    return s;
}

ProgramSettings loadProgramSettings(const SettingValues& values, const QString& fileName) {
    // For values that all come from one file: whatever the key, the messages name that file.
    return loadProgramSettings(values, [&](const QString&) { return fileName; });
}

// Lays the profile's file over the shared one and checks the merged values once, so a shared value
// that the profile replaces is not checked. Unknown names are looked for in each file by itself,
// before the merge.
ProgramSettings loadProgramSettings(const QString& path, const QString& profilePath) {
    IniLines lines;
    SettingValues values = readIniFile(path, &lines);
    QStringList unknown = unknownSettings(lines, path);
    QMap<QString, QString> origin;
    QStringList exposed;
    // A file counts only when it holds a password itself; without one it is not listed, whatever
    // its mode.
    auto exposes = [](const QString& file, const SettingValues& v) {
        if (v.value(settingKey(Setting::Password)).isEmpty())
            return false;
        return readableByOthers(file);
    };
    // Asked before the merge: afterwards `values` could hold the profile's password, and the
    // shared file would be listed for it.
    if (exposes(path, values))
        exposed.append(path);
    if (!profilePath.isEmpty()) {
        IniLines ownLines;
        const SettingValues own = readIniFile(profilePath, &ownLines);
        unknown += unknownSettings(ownLines, profilePath);
        // insert() replaces the whole value, map lines included: a profile with one map= of its
        // own drops all the shared rules. An empty value replaces too, so `on_failure=` in a
        // profile clears the shared command.
        for (auto it = own.begin(); it != own.end(); ++it) {
            values.insert(it.key(), it.value());
            origin.insert(it.key(), profilePath);
        }
        if (exposes(profilePath, own))
            exposed.append(profilePath);
    }
    // A key that the profile does not set, defaults included, is put down to the shared file.
    ProgramSettings s =
        loadProgramSettings(values, [&](const QString& key) { return origin.value(key, path); });
    // A TLS key is as secret as a password.
    if (const QString key = s.connection.sslKey; !key.isEmpty() && readableByOthers(key))
        exposed.append(key);
    s.readableByOthers = exposed;
    s.unknownSettings = unknown;
    return s;
}

// The reverse of loadProgramSettings: iniText can write the result and parseIni read it again. The
// password is among the values, in plain text.
SettingValues settingValues(const ProgramSettings& s) {
    SettingValues values;
    for (const KeyInfo& k : keyTable)
        if (const std::optional<QString> value = fieldText(k, s))
            values.insert(settingKey(k.setting), *value);
    const ConnectionSettings::Tls tls = s.connection.tls;
    // Whatever is neither Off nor Required is written as preferred, so a new mode needs a branch
    // here as well as in SettingReader::tls.
    values.insert(settingKey(Setting::Tls),
                  tls == ConnectionSettings::Tls::Off        ? QStringLiteral("off")
                  : tls == ConnectionSettings::Tls::Required ? QStringLiteral("required")
                                                             : QStringLiteral("preferred"));
    values.insert(settingKey(Setting::EchoGuard),
                  s.echoGuard ? QStringLiteral("on") : QStringLiteral("off"));
    values.insert(settingKey(Setting::EchoThreshold), QString::number(s.echoThreshold));
    values.insert(settingKey(Setting::Lights), s.lights.text());
    // One rule a line, which iniText writes as separate map= lines. Without rules the value is
    // empty, and loadProgramSettings passes over it.
    values.insert(settingKey(Setting::PathMap), s.paths.lines().join(QLatin1Char('\n')));
    return values;
}

// Names the file to edit: the profile's if it exists, as its keys override the shared ones,
// otherwise the shared one. Only when neither exists does the text say to create the shared file.
QString firstRunHint(const QString& profileSettings) {
    const bool shared = QFileInfo::exists(settingsFilePath());
    const bool own = !profileSettings.isEmpty() && QFileInfo::exists(profileSettings);
    if (shared || own)
        return QStringLiteral("\nThe playback folder is default_folder under [playback] in %1 "
                              "(empty: %2).")
            .arg(QDir::toNativeSeparators(own ? profileSettings : settingsFilePath()),
                 QDir::toNativeSeparators(builtInPlaybackFolder()));
    return QStringLiteral("\nThere is no settings file yet: create %1 (a commented example is "
                          "%2) and set default_folder under [playback] to the playback folder.")
        .arg(QDir::toNativeSeparators(settingsFilePath()), exampleSettingsFile());
}

QString ProgramState::defaultPath() {
    // Apart from trillmate.ini, which ProgramState reads as a fallback in lastLogin but does not
    // write.
    return configFolder() + QStringLiteral("/state.ini");
}

SettingValues ProgramState::read() const {
    try {
        return readIniFile(path_);
    } catch (const EConfigError&) {
        return {}; // the program's own memory: a damaged file is started afresh
    }
}

// Returns a message instead of throwing. The folder has to be there before the file; mkpath() also
// succeeds when it already exists. Only the owner gets to read and write the file.
QString writePrivateFile(const QString& path, const QByteArray& data) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create %1")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    return writeByRename(path, data, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString ProgramState::write(const SettingValues& values) const {
    return writePrivateFile(path_, iniText(values));
}

// The host marks a saved login: without it the other keys count for nothing. The password is not
// restored, since saveLastLogin does not store it.
std::optional<ConnectionSettings> ProgramState::lastLogin() const {
    SettingValues values = read();
    if (!values.contains(QLatin1String(lastLoginHost))) {
        // Falls back to [last_login] in the trillmate.ini beside the state file, also when the
        // state file is damaged, as read() then gives nothing. If that file cannot be read either,
        // there is simply no login to offer.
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
    // A missing or garbled number comes out of toInt() as 0, which is below 1 and so gives the
    // default port.
    c.port = values.value(QLatin1String(lastLoginPort)).toInt();
    if (c.port < 1 || c.port > 65535)
        c.port = ConnectionSettings().port;
    c.database = values.value(QLatin1String(lastLoginName), c.database);
    c.user = values.value(QLatin1String(lastLoginUser), c.user);
    return c;
}

QString ProgramState::saveLastLogin(const ConnectionSettings& login) const {
    // Reads first and writes everything back, because the view places share this file and would be
    // lost otherwise.
    SettingValues values = read();
    values.insert(QLatin1String(lastLoginHost), login.host);
    values.insert(QLatin1String(lastLoginPort), QString::number(login.port));
    values.insert(QLatin1String(lastLoginName), login.database);
    values.insert(QLatin1String(lastLoginUser), login.user);
    return write(values);
}

// The size is required, the position optional: a bad width or height gives no result, while a bad
// x or y only leaves `at` empty.
std::optional<ProgramState::ViewPlace> ProgramState::viewPlace(const QString& view) const {
    const SettingValues values = read();
    const auto number = [&](const char* key, int low, int high) -> std::optional<int> {
        bool ok = false;
        // A missing key gives empty text, for which toInt() clears ok, so absent, garbled and
        // out-of-range numbers are treated alike. For a view called log, "width" is looked up as
        // log/width.
        const int n = values.value(view + QLatin1Char('/') + QLatin1String(key)).toInt(&ok);
        return ok && n >= low && n <= high ? std::optional<int>(n) : std::nullopt;
    };
    const auto width = number("width", 100, 20000), height = number("height", 100, 20000);
    if (!width || !height)
        return std::nullopt;
    ViewPlace place{std::nullopt, QSize(*width, *height)};
    // Negative positions are allowed, since a screen left of or above the main one has them:
    // x=-1200 is kept.
    const auto x = number("x", -100000, 100000), y = number("y", -100000, 100000);
    if (x && y)
        place.at = QPoint(*x, *y);
    return place;
}

QString ProgramState::saveViewPlace(const QString& view, QPoint at, QSize size) const {
    SettingValues values = read();
    // Nothing is checked on writing; viewPlace sorts out bad numbers on reading. A size of 80 by
    // 60 is stored, yet viewPlace returns nothing for it.
    const auto put = [&](const char* key, int n) {
        values.insert(view + QLatin1Char('/') + QLatin1String(key), QString::number(n));
    };
    put("width", size.width());
    put("height", size.height());
    put("x", at.x());
    put("y", at.y());
    return write(values);
}

} // namespace trillmate
