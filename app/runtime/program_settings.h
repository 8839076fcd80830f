#pragma once

#include "defaults.h"
#include "light_schedule.h"
#include "path_rules.h"

#include "platform/places.h"

#include <QFileDevice>
#include <QMap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace trillmate {

struct ConnectionSettings {
    QString host = QLatin1String(defaults::host);
    int port = defaults::port;
    QString database = QLatin1String(defaults::database);
    QString user = QLatin1String(defaults::user);
    QString password;
    // Bounded waits on each statement, in seconds.
    int readTimeout = defaults::readTimeoutSeconds;
    int writeTimeout = defaults::writeTimeoutSeconds;
    // Off: never TLS; preferred: TLS when sslCa is set; required: an encrypted session or
    // none. (Verifying the server's name cannot be done through this system's driver.)
    enum class Tls { Off, Preferred, Required };
    Tls tls = Tls::Preferred;
    QString sslCa, sslCert, sslKey;
    QString socket; // a Unix socket instead of host and port
};

struct ProgramSettings {
    ConnectionSettings connection;
    QString defaultPlaybackFolder;
    bool resume = defaults::resume; // restore the saved session at start-up
    // How many of a bird's newest bouts the durations view shows.
    int durationBouts = defaults::durationBouts;
    // How the next update's bouts are drawn.
    int previewMaxKhz = defaults::previewMaxKhz;
    int previewWindow = defaults::previewWindow;
    int previewHop = defaults::previewHop;
    int previewFloorDb = defaults::previewFloorDb;
    // [echo]: the guard against the box's own playback re-recorded as the bird's song.
    bool echoGuard = defaults::echoGuard;
    double echoThreshold = defaults::echoThreshold;
    int echoWindowHours = defaults::echoWindowHours;
    // [schedule] lights: when the room is lit; timed updates run only then.
    LightSchedule lights;
    // [lab] board: the folder every PC of the lab reaches, where each box keeps its file.
    QString boardDir;
    // [export] species: what --export names the birds' species.
    QString species = QLatin1String(defaults::species);
    // Command lines run when a streak of timed failures starts and when it ends, and after
    // every finished update (a heartbeat that a dead PC stops).
    QString onFailure;
    QString onRecovery;
    QString onSuccess;
    // node_exporter's textfile folder for trillmate_PROFILE.prom; empty: none written.
    QString metricsDir;
    // A yoked profile follows another box's offers: that profile, on this PC, or its playback
    // log on a share. Both empty: the profile makes its own selection.
    QString yokeSource;
    QString yokeLog;
    QString yokeFile; // the settings file that sets the yoke
    // Where the database's paths are found on this computer.
    PathRules paths;
    // Files holding a password or a TLS key that others than the user may read.
    QStringList readableByOthers;
    // One line each for a key or section the program does not know (a typo, mostly).
    QStringList unknownSettings;
};

// The settings a lab writes in trillmate.ini. The key names are spelt here only.
enum class Setting {
    Host,
    Port,
    Database,
    User,
    Password,
    ReadTimeout,
    WriteTimeout,
    DefaultFolder,
    Resume,
    DurationBouts,
    OnFailure,
    OnRecovery,
    OnSuccess,
    MetricsDir,
    YokeSource,
    YokeLog,
    Tls,
    SslCa,
    SslCert,
    SslKey,
    Socket,
    PreviewMaxKhz,
    PreviewWindow,
    PreviewHop,
    PreviewFloorDb,
    EchoGuard,
    EchoThreshold,
    EchoWindowHours,
    Lights,
    Species,
    Board,
    PathMap, // may repeat: one line per rule
};

// "section/name", e.g. "database/port".
QString settingKey(Setting s);
// The key's default, as the settings file spells it.
QString settingDefault(Setting s);

// Throws EConfigError: "The setting KEY in FILE PROBLEM".
[[noreturn]] void badSetting(const QString& fileName, const QString& key, const QString& problem);

// Values by "section/name", as read from a file or about to be written to one.
using SettingValues = QMap<QString, QString>;

// The lab's settings file: trillmate.ini in the program's configuration folder.
QString settingsFilePath();

// Reads an INI text as a lab writes it: `[section]` lines, `key=value` lines whose value is the
// text after the first '=' with surrounding blanks trimmed (backslashes and ';' literal, one
// pair of enclosing double quotes removed), comment lines starting with ';' or '#', and blank
// lines. A key that may repeat keeps each of its values, one a line. Anything else, or bytes that
// are not UTF-8, throws EConfigError naming the file and the line. Every such line is listed in the
// one error. `lines`, when given, gets the line of each key
// ("section/name") and of each section's first heading ("section").
struct IniLines {
    QMap<QString, int> keys;
    QMap<QString, int> sections;
};
SettingValues parseIni(const QByteArray& text, const QString& fileName, IniLines* lines = nullptr);

// Reads a file with parseIni; a missing file reads as empty.
SettingValues readIniFile(const QString& path, IniLines* lines = nullptr);

// "The settings file FILE, line N: unknown key pasword in [database] (did you mean
// password?)", for each key and each section without keys that the program does not know;
// the nearest known one is named when it is within two edits.
QStringList unknownSettings(const IniLines& lines, const QString& fileName);

// The INI text of the values, a section at a time; the inverse of parseIni for values without
// line breaks.
QByteArray iniText(const SettingValues& values);

// Checks the values and fills the settings; a missing key takes its default, a value the
// program cannot use throws EConfigError naming the key and the file it came from.
ProgramSettings loadProgramSettings(const SettingValues& values,
                                    const std::function<QString(const QString& key)>& fileOf);
ProgramSettings loadProgramSettings(const SettingValues& values, const QString& fileName);
// The shared file, then a profile's own file over it: its keys, any of them, win.
ProgramSettings loadProgramSettings(const QString& path = settingsFilePath(),
                                    const QString& profilePath = QString());

// The values a file must hold to give these settings.
SettingValues settingValues(const ProgramSettings& settings);

// What follows an error about the start-up playback folder: with no settings file at all
// (the first run after installing), which file to create; else which key of which file
// names the folder.
QString firstRunHint(const QString& profileSettings = QString());

// Writes a file of the program's own atomically, readable by the user only; returns an empty
// text or why it could not be written.
QString writePrivateFile(const QString& path, const QByteArray& data);

// What the program remembers between runs, in its own file beside the lab's (state.ini,
// readable by the user only). The lab's file is never written.
class ProgramState {
public:
    explicit ProgramState(QString path = defaultPath()) : path_(std::move(path)) {}
    static QString defaultPath();
    const QString& path() const { return path_; }

    // The last successful login through the connect dialog, without its password. An older
    // version kept it in the lab's file; that is read when the state file has none.
    std::optional<ConnectionSettings> lastLogin() const;
    // Returns an empty text, or why the file could not be written.
    QString saveLastLogin(const ConnectionSettings& login) const;
    // The size (without its frame) and the place (its frame's top-left) that a person gave
    // one of the second windows: "durations_view" or "history_view". A file of an older
    // version has the size alone.
    struct ViewPlace {
        std::optional<QPoint> at;
        QSize size;
    };
    std::optional<ViewPlace> viewPlace(const QString& view) const;
    QString saveViewPlace(const QString& view, QPoint at, QSize size) const;

private:
    SettingValues read() const;
    QString write(const SettingValues& values) const;

    QString path_;
};

} // namespace trillmate
