/*
 * Takes stop, start and set requests from a second process to the one that runs a profile, over a
 * local socket. The client sends one line of JSON; the server applies it to the engine, answers
 * with one line of text and closes the connection. When no socket accepts the client and no
 * process holds the profile's lock, the client edits the saved session instead. Both ends check
 * that the other runs as the same user. A leading "error: " is what marks a failure between them,
 * so the server's texts and the client's test must change together.
 */
#include "remote_control.h"

#include "engine/training_engine.h"
#include "platform/durable_file.h"
#include "platform/owners.h"
#include "platform/places.h"
#include "runtime/defaults.h"
#include "runtime/errors.h"
#include "runtime/session.h"
#include "runtime/status_line.h"
#include "service/box_report.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <cmath>
#include <cstdio>

namespace trillmate {

namespace {

// Values that were not given are left out, and the receiver keeps its present value for a missing
// key. The keys must match those fromJson reads.
QJsonObject toJson(const ControlRequest& r) {
    QJsonObject o{{QStringLiteral("action"), r.action == ControlRequest::Action::Stop    ? "stop"
                                             : r.action == ControlRequest::Action::Start ? "start"
                                                                                         : "set"}};
    if (r.bird)
        o.insert(QStringLiteral("bird"), *r.bird);
    if (r.minDuration)
        o.insert(QStringLiteral("min"), *r.minDuration);
    if (r.maxDuration)
        o.insert(QStringLiteral("max"), *r.maxDuration);
    if (r.interval)
        o.insert(QStringLiteral("interval"), *r.interval);
    return o;
}

// A request as the command line's --set would take it, or why not: a value no control can
// set (a fraction, text, or outside the controls' range) is refused, never made a number.
std::optional<ControlRequest> fromJson(const QJsonObject& o, QString* why) {
    // A missing action, or one that is not text, reads as an empty string and ends as "not a
    // request".
    const QString action = o.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("stop") || action == QLatin1String("start")) {
        ControlRequest r;
        r.action = action == QLatin1String("stop") ? ControlRequest::Action::Stop
                                                   : ControlRequest::Action::Start;
        return r;
    }
    *why = QStringLiteral("not a request");
    // The reason is already set above, so this return and the one for a bird that is not text need
    // none of their own.
    if (action != QLatin1String("set"))
        return std::nullopt;
    // The values become KEY=VALUE texts again, so that readSettings judges them by the same rules
    // as typed ones.
    QStringList pairs;
    if (o.contains(QStringLiteral("bird"))) {
        if (!o.value(QStringLiteral("bird")).isString())
            return std::nullopt;
        pairs.append(QStringLiteral("bird=") + o.value(QStringLiteral("bird")).toString());
    }
    for (const char* key : {"min", "max", "interval"}) {
        if (!o.contains(QLatin1String(key)))
            continue;
        const QJsonValue v = o.value(QLatin1String(key));
        // Gives 0 for anything but a number, which is why isDouble is asked as well. The bound of
        // 1e9 keeps the cast within qint64. So 7 and 7.0 become "7", while 7.5 is wrapped as
        // [7.5], loses its brackets and goes on as "7.5"; a text "7" keeps its quotation marks and
        // so does not pass as a number.
        const double n = v.toDouble();
        // A whole number as JSON writes one; anything else goes to the check as its text.
        const QString text = v.isDouble() && n == std::floor(n) && std::abs(n) < 1e9
                                 ? QString::number(qint64(n))
                                 : QString::fromUtf8(QJsonDocument(QJsonArray{v})
                                                         .toJson(QJsonDocument::Compact)
                                                         .chopped(1)
                                                         .mid(1));
        pairs.append(QLatin1String(key) + QLatin1Char('=') + text);
    }
    return readSettings(pairs, why);
}

// Whether the other end of a connected local socket runs as this user: a socket another user
// planted, or one of theirs that reached ours, is not believed.
bool peerIsThisUser(const QLocalSocket& s) {
    return socketPeerIsThisUser(s.socketDescriptor());
}

// The most a request may be: a line of JSON far shorter than this.
constexpr qint64 requestLimit = 4096;

// "--set interval=7", as the command line said it, for the journal.
QString requestWords(const ControlRequest& r) {
    using A = ControlRequest::Action;
    if (r.action != A::Set)
        return r.action == A::Stop ? QStringLiteral("--stop") : QStringLiteral("--start");
    QStringList set;
    if (r.bird)
        set.append(QStringLiteral("bird=") + *r.bird);
    // Values not given are skipped and the order is fixed: min 30 with interval 7 reads "--set
    // min=30 interval=7".
    for (const auto& [key, value] :
         {std::pair{"min", r.minDuration}, std::pair{"max", r.maxDuration},
          std::pair{"interval", r.interval}})
        if (value)
            set.append(QLatin1String(key) + QLatin1Char('=') + QString::number(*value));
    return QStringLiteral("--set ") + set.join(QLatin1Char(' '));
}

// The limits a request leaves, or why they cannot be.
QString limitsProblem(int min, int max) {
    // Equal limits are refused too. Callers pass the merged pair, so one new limit is tested
    // against the one it leaves in place.
    if (min >= max)
        return QStringLiteral("the minimum %1 ms is not below the maximum %2 ms").arg(min).arg(max);
    return QString();
}

} // namespace

// Built from the profile's name, so that server and client find the same socket without exchanging
// anything.
QString controlSocketName(const Profile& profile) {
    return localSocketName(QStringLiteral("control"), profile.name);
}

std::optional<QString> controlSocketProblem(const Profile& profile) {
    const QString name = controlSocketName(profile);
    // The limit counts bytes of the encoded path, not characters: a letter outside ASCII can take
    // two or more. Where sockets are not paths, no limit applies.
    if (!socketsArePaths() || encodePath(name).size() <= maxSocketPath)
        return std::nullopt;
    return QStringLiteral("the control socket %1 is longer than the system allows (%2 bytes): "
                          "--stop, --start and --set reach no running instance; set "
                          "XDG_RUNTIME_DIR, or a shorter XDG_STATE_HOME")
        .arg(QDir::toNativeSeparators(name))
        .arg(maxSocketPath);
}

// A socket that cannot be made is no reason to stop: the constructor raises a warning and returns,
// and the engine runs on without remote control.
ControlServer::ControlServer(TrainingEngine& engine, const Profile& profile)
    : QObject(&engine), engine_(engine), server_(new QLocalServer(this)) {
    // Must come before listen(), which applies the option when it makes the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = controlSocketName(profile);
    // The profile's lock is held: a socket left by a killed instance is stale.
    QLocalServer::removeServer(name);
    if (const auto problem = controlSocketProblem(profile)) {
        engine.status().raise(Warning::ControlSocket, {*problem});
        return;
    }
    if (!server_->listen(name)) {
        // --stop then refuses to change the session of a profile that runs, and says so
        engine.status().raise(Warning::ControlSocket,
                              {QStringLiteral("the control socket %1 cannot be made (%2): "
                                              "--stop, --start and --set reach no running "
                                              "instance")
                                   .arg(QDir::toNativeSeparators(name), server_->errorString())});
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // gives null.
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            // Asked before readyRead is connected, so that nothing a foreign peer sends is parsed.
            if (!peerIsThisUser(*s)) {
                s->abort();
                s->deleteLater();
                continue;
            }
            connect(s, &QLocalSocket::readyRead, s, [this, s] {
                const bool whole = s->canReadLine();
                // A line may arrive in pieces: 20 bytes without a newline wait for the next
                // readyRead, whereas 4096 without one are refused.
                if (!whole && s->bytesAvailable() < requestLimit)
                    return;
                QString why;
                // Text that is not JSON, or a line cut at the limit, parses to an empty object,
                // which fromJson refuses as "not a request".
                const auto request =
                    whole ? fromJson(QJsonDocument::fromJson(s->readLine(requestLimit)).object(),
                                     &why)
                          : std::nullopt;
                if (!whole) {
                    s->readAll(); // dropped, as what follows would be
                    why = QStringLiteral("a request is at most %1 bytes").arg(requestLimit);
                }
                QString answer;
                // An exception must not leave a slot called by Qt's event loop, so it becomes the
                // answer's text.
                try {
                    answer = request ? carryOut(*request) : QStringLiteral("error: ") + why;
                } catch (...) {
                    answer = QStringLiteral("error: ") + currentExceptionMessage();
                }
                // Told for refused requests as well as for those carried out, for example "--set
                // interval=7: set".
                engine_.tellControlled(
                    (request ? requestWords(*request) : QStringLiteral("a request")) +
                    QStringLiteral(": ") + answer);
                // The newline is what the client waits for as the end of the answer.
                s->write(answer.toUtf8() + '\n');
                s->flush();
                // Bytes still to be written go out before the socket closes; its disconnected
                // signal then frees it.
                s->disconnectFromServer();
            });
        }
    });
}

ControlServer::~ControlServer() {
    // Ends listening here, before the child server is deleted in QObject's destructor.
    server_->close();
}

QString ControlServer::carryOut(const ControlRequest& r) {
    using A = ControlRequest::Action;
    if (r.action == A::Stop) {
        // Stopping twice gives the same answer, but the engine is not told again.
        if (engine_.refreshing())
            engine_.stopRefreshing(QStringLiteral("command"));
        return QStringLiteral("refreshing stopped");
    }
    if (r.action == A::Start) {
        // Tested before the running state, so a start is refused for a folder with a problem even
        // while refreshing is on.
        if (const auto problem = engine_.folderProblem())
            return QStringLiteral("error: ") + *problem;
        if (!engine_.refreshing())
            engine_.startRefreshing(QStringLiteral("command"));
        return QStringLiteral("refreshing started");
    }
    const TrainingLimits now = engine_.limits();
    // A limit not given keeps the engine's present one. With 30 to 200 in force, max=20 leaves 30
    // to 20 and is refused.
    const int min = r.minDuration.value_or(now.min), max = r.maxDuration.value_or(now.max);
    // Comes before placeBird, so impossible limits are refused while the bird is still the old
    // one.
    if (const QString why = limitsProblem(min, max); !why.isEmpty())
        return QStringLiteral("error: ") + why;
    // This both places the bird and tests it; on failure the limits and the interval stay as they
    // were.
    if (r.bird && !engine_.placeBird(*r.bird))
        return QStringLiteral("error: the bird \"%1\" is not in the settings table").arg(*r.bird);
    engine_.setLimitsFromOutside(min, max, r.interval.value_or(now.interval));
    return QStringLiteral("set");
}

namespace {

// The running instance's answer, or nothing when none listens.
std::optional<QString> ask(const Profile& profile, const ControlRequest& r) {
    // Returns nothing just when no connection is made. From then on a failure is returned as text,
    // because the caller takes nothing as leave to go on towards the saved session.
    QLocalSocket s;
    s.connectToServer(controlSocketName(profile));
    if (!s.waitForConnected(3000))
        return std::nullopt;
    // Checked before the request is sent, so another user's process does not receive it.
    if (!peerIsThisUser(s))
        return QStringLiteral("error: %1 is served by another user's process; nothing was "
                              "changed: the state folder is not the user's alone")
            .arg(QDir::toNativeSeparators(controlSocketName(profile)));
    s.write(QJsonDocument(toJson(r)).toJson(QJsonDocument::Compact) + '\n');
    s.flush();
    QByteArray answer;
    // The 15 s run anew for each wait, so they limit the silence between pieces, not the whole
    // answer. The loop also ends when the other side closes.
    while (!answer.contains('\n') && s.waitForReadyRead(15000))
        answer += s.readAll();
    if (answer.isEmpty())
        return QStringLiteral("error: the running instance did not answer");
    return QString::fromUtf8(answer).trimmed();
}

// Changes the saved session as the running instance would have.
QString changeSession(const Profile& profile, const ControlRequest& r) {
    // Returns an empty text once the session is written, else the reason.
    QString why;
    std::optional<Session> s = readSession(profile.sessionPath(), &why);
    if (!s) {
        // A session file that exists but cannot be read is left alone and reported; replacing it
        // with defaults would lose what it holds.
        if (QFile::exists(profile.sessionPath()))
            return why;
        s = Session{}; // none saved yet: this one is the first
    }
    using A = ControlRequest::Action;
    if (r.action == A::Stop) {
        s->refreshing = false;
        s->stoppedBy = QStringLiteral("person");
        // The round trip through seconds drops the milliseconds.
        s->stoppedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    } else if (r.action == A::Start) {
        s->refreshing = true;
    } else {
        if (r.bird)
            s->birdId = *r.bird;
        const int min = r.minDuration.value_or(s->minDuration);
        const int max = r.maxDuration.value_or(s->maxDuration);
        // The session is a copy in memory, so a new bird already put into it goes no further and
        // the file stays unchanged.
        if (const QString problem = limitsProblem(min, max); !problem.isEmpty())
            return problem;
        s->minDuration = min, s->maxDuration = max;
        s->interval = r.interval.value_or(s->interval);
    }
    // A first session may come before the folder it is kept in.
    makeStateFolder();
    return writeSession(profile.sessionPath(), *s);
}

} // namespace

// The order matters: a listening instance is asked first, then the lock is looked at, and the file
// is changed last. Returns 0 when the request took effect in either place, else 1 with the reason
// on stderr.
int runControl(const Profile& profile, const ControlRequest& request) {
    if (const std::optional<QString> answer = ask(profile, request)) {
        // The prefix has 7 characters, which mid(7) drops, since the printed line has a start of
        // its own.
        if (answer->startsWith(QLatin1String("error: "))) {
            std::fprintf(stderr, "trillmate: %s: %s\n", qUtf8Printable(profile.name),
                         qUtf8Printable(answer->mid(7)));
            return 1;
        }
        std::printf("%s: %s; the running instance follows, and saved its session\n",
                    qUtf8Printable(profile.name), qUtf8Printable(*answer));
        return 0;
    }
    // One that runs but does not listen would write its own session over the change.
    if (const std::optional<qint64> pid = holder(profile.lockPath())) {
        std::fprintf(stderr,
                     "trillmate: %s: process %lld runs the profile but does not answer on %s; "
                     "nothing was changed\n",
                     qUtf8Printable(profile.name), static_cast<long long>(*pid),
                     qUtf8Printable(QDir::toNativeSeparators(controlSocketName(profile))));
        return 1;
    }
    if (const QString why = changeSession(profile, request); !why.isEmpty()) {
        std::fprintf(stderr, "trillmate: %s: the saved session was not changed: %s\n",
                     qUtf8Printable(profile.name), qUtf8Printable(why));
        return 1;
    }
    std::printf("%s: the saved session changed (%s); no instance runs the profile, so the next "
                "start with --resume or --headless takes it up\n",
                qUtf8Printable(profile.name),
                qUtf8Printable(QDir::toNativeSeparators(profile.sessionPath())));
    return 0;
}

} // namespace trillmate
