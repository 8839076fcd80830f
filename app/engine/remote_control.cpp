/*
 * Carries stop, start and set requests from a command-line process to the instance that runs a
 * profile. runControl() sends one line of JSON over a local socket and prints the one line that
 * comes back; ControlServer, inside the running instance, parses the request, applies it to the
 * engine and answers. When nothing accepts the connection and no process holds the profile's lock,
 * the saved session file is edited instead. An answer that begins with "error: " marks a failure
 * on both sides of the socket.
 */
#include "remote_control.h"

#include "engine/box_report.h"
#include "engine/training_engine.h"
#include "runtime/defaults.h"
#include "runtime/errors.h"
#include "runtime/session.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstdio>

namespace trillmate {

namespace {

// Options that were not given are left out of the object, so the receiver can tell "keep the
// present value" from a value that was sent.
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

// Gives nothing for an unknown or absent action, which also covers text that was not JSON, as that
// arrives here as an empty object. Keys must match those written by toJson().
std::optional<ControlRequest> fromJson(const QJsonObject& o) {
    ControlRequest r;
    const QString action = o.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("stop"))
        r.action = ControlRequest::Action::Stop;
    else if (action == QLatin1String("start"))
        r.action = ControlRequest::Action::Start;
    else if (action == QLatin1String("set"))
        r.action = ControlRequest::Action::Set;
    else
        return std::nullopt;
    if (o.contains(QStringLiteral("bird")))
        r.bird = o.value(QStringLiteral("bird")).toString();
    // Pairs each key with a member pointer, so one loop fills the three numbers; an absent key
    // leaves its optional unset.
    for (const auto& [key, field] : {std::pair{"min", &ControlRequest::minDuration},
                                     std::pair{"max", &ControlRequest::maxDuration},
                                     std::pair{"interval", &ControlRequest::interval}})
        if (o.contains(QLatin1String(key)))
            r.*field = o.value(QLatin1String(key)).toInt();
    return r;
}

// The limits a request leaves, or why they cannot be.
QString limitsProblem(int min, int max) {
    // Equal limits are refused too: 500 and 500 leave no range between them.
    if (min >= max)
        return QStringLiteral("the minimum %1 ms is not below the maximum %2 ms").arg(min).arg(max);
    return QString();
}

} // namespace

// Server and client both build the name here, so they meet only when they use the same profile.
QString controlSocketName(const Profile& profile) {
#ifdef Q_OS_WIN
    // A pipe's name is the machine's: the user's name keeps two users' boxes apart, and the
    // pipe's access is the user's alone.
    return QStringLiteral("trillmate-control-%1-%2")
        .arg(qEnvironmentVariable("USERNAME"), profile.name);
#else
    return stateFolder() + QStringLiteral("/control-") + profile.name;
#endif
}

ControlServer::ControlServer(TrainingEngine& engine, const Profile& profile)
    : QObject(&engine), engine_(engine), server_(new QLocalServer(this)) {
    // Restricts the socket to the same user; it has to be set before listen() to take effect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = controlSocketName(profile);
    // The profile's lock is held: a socket left by a killed instance is stale.
    QLocalServer::removeServer(name);
    if (!server_->listen(name))
        return; // --stop then changes the saved session only, and says so
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // A request may arrive in pieces: until its newline is there, wait for the next
                // readyRead.
                if (!s->canReadLine())
                    return;
                const auto request = fromJson(QJsonDocument::fromJson(s->readLine(4096)).object());
                QString answer;
                // Whatever the engine throws becomes an error answer, so the exception does not
                // leave the slot and the client still gets its line.
                try {
                    answer = request ? carryOut(*request) : QStringLiteral("error: not a request");
                } catch (...) {
                    answer = QStringLiteral("error: ") + currentExceptionMessage();
                }
                s->write(answer.toUtf8() + '\n');
                s->flush();
                s->disconnectFromServer();
            });
        }
    });
}

ControlServer::~ControlServer() {
    server_->close();
}

// Applies a request to the engine and returns the answer line. Stop and start leave the engine
// alone when it is already in the wanted state, and give the same answer.
QString ControlServer::carryOut(const ControlRequest& r) {
    using A = ControlRequest::Action;
    if (r.action == A::Stop) {
        if (engine_.refreshing())
            engine_.stopRefreshing(QStringLiteral("command"));
        return QStringLiteral("refreshing stopped");
    }
    if (r.action == A::Start) {
        if (engine_.folder().problem())
            return QStringLiteral("error: ") + *engine_.folder().problem();
        if (!engine_.refreshing())
            engine_.startRefreshing(QStringLiteral("command"));
        return QStringLiteral("refreshing started");
    }
    const TrainingLimits now = engine_.limits();
    // A limit not given keeps its present value, and the pair is checked as a whole: with a
    // maximum of 600 now, a request for only a minimum of 800 is refused.
    const int min = r.minDuration.value_or(now.min), max = r.maxDuration.value_or(now.max);
    if (const QString why = limitsProblem(min, max); !why.isEmpty())
        return QStringLiteral("error: ") + why;
    // Comes after the range check and before the limits are set: a bad range does not move the
    // bird, and an unknown bird leaves the limits as they were.
    if (r.bird && !engine_.placeBird(*r.bird))
        return QStringLiteral("error: the bird \"%1\" is not in the settings table").arg(*r.bird);
    engine_.setLimitsFromOutside(min, max, r.interval.value_or(now.interval));
    return QStringLiteral("set");
}

namespace {

// The running instance's answer, or nothing when none listens.
std::optional<QString> ask(const Profile& profile, const ControlRequest& r) {
    QLocalSocket s;
    s.connectToServer(controlSocketName(profile));
    if (!s.waitForConnected(3000))
        return std::nullopt;
    s.write(QJsonDocument(toJson(r)).toJson(QJsonDocument::Compact) + '\n');
    s.flush();
    QByteArray answer;
    // The 15 seconds apply to each wait for more data, not to the whole answer; the newline ends
    // the loop.
    while (!answer.contains('\n') && s.waitForReadyRead(15000))
        answer += s.readAll();
    // Returned as an error and not as nothing: an instance did accept the connection, so
    // runControl() must not go on to edit the session file.
    if (answer.isEmpty())
        return QStringLiteral("error: the running instance did not answer");
    return QString::fromUtf8(answer).trimmed();
}

// Changes the saved session as the running instance would have.
QString changeSession(const Profile& profile, const ControlRequest& r) {
    QString why;
    std::optional<Session> s = readSession(profile.sessionPath(), &why);
    if (!s) {
        // A file that exists but cannot be read stops the change, so it is not overwritten with a
        // fresh session.
        if (QFile::exists(profile.sessionPath()))
            return why;
        s = Session{}; // none saved yet: this one is the first
    }
    using A = ControlRequest::Action;
    if (r.action == A::Stop) {
        s->refreshing = false;
        s->stoppedBy = QStringLiteral("person");
        s->stoppedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    } else if (r.action == A::Start) {
        s->refreshing = true;
    } else {
        if (r.bird)
            s->birdId = *r.bird;
        const int min = r.minDuration.value_or(s->minDuration);
        const int max = r.maxDuration.value_or(s->maxDuration);
        // Returns before anything is written, so the file keeps its old bird as well as its old
        // limits.
        if (const QString problem = limitsProblem(min, max); !problem.isEmpty())
            return problem;
        s->minDuration = min, s->maxDuration = max;
        s->interval = r.interval.value_or(s->interval);
    }
    // With no session saved yet the folder may not exist either, so it is made before the write.
    makeStateFolder();
    return writeSession(profile.sessionPath(), *s);
}

} // namespace

int runControl(const Profile& profile, const ControlRequest& request) {
    // Tries the socket first, then the lock, then the file. Returns 0 when the change was made and
    // 1 when it was not, with the reason on stderr.
    if (const std::optional<QString> answer = ask(profile, request)) {
        if (answer->startsWith(QLatin1String("error: "))) {
            // Skips the seven characters of "error: ", which served only to mark the failure.
            std::fprintf(stderr, "trillmate: %s: %s\n", qPrintable(profile.name),
                         qPrintable(answer->mid(7)));
            return 1;
        }
        std::printf("%s: %s; the running instance follows, and saved its session\n",
                    qPrintable(profile.name), qPrintable(*answer));
        return 0;
    }
    // One that runs but does not listen would write its own session over the change.
    if (const std::optional<qint64> pid = holder(profile.lockPath())) {
        std::fprintf(stderr,
                     "trillmate: %s: process %lld runs the profile but does not answer on %s; "
                     "nothing was changed\n",
                     qPrintable(profile.name), static_cast<long long>(*pid),
                     qPrintable(QDir::toNativeSeparators(controlSocketName(profile))));
        return 1;
    }
    // Reached only when no one answered and no lock holder was found; an empty text means the
    // session was written.
    if (const QString why = changeSession(profile, request); !why.isEmpty()) {
        std::fprintf(stderr, "trillmate: %s: the saved session was not changed: %s\n",
                     qPrintable(profile.name), qPrintable(why));
        return 1;
    }
    std::printf("%s: the saved session changed (%s); no instance runs the profile, so the next "
                "start with --resume or --headless takes it up\n",
                qPrintable(profile.name),
                qPrintable(QDir::toNativeSeparators(profile.sessionPath())));
    return 0;
}

} // namespace trillmate
