/*
 * Keeps the lab's database connection on one worker: jobs posted to it open, close and switch the
 * connection, and their answers update the login, the host warning and the connection text held
 * here. A login from the dialog first has to open a throwaway connection; the worker's own is
 * switched to it only after that. With a list of hosts the connection may end up on a later entry,
 * which noteHost turns into a standing warning, while the step from firstHostReturn moves back
 * once the first entry answers.
 */
#include "database_link.h"

#include "runtime/errors.h"

#include <QDateTime>
#include <QDir>

namespace trillmate {

// An entry with a colon keeps its own port; one without gets the settings' port. The result is
// compared as plain text with the host in use, so both must be spelled alike.
QString firstHost(const ConnectionSettings& c) {
    const QString first = tcpHosts(c.host).section(QLatin1Char(','), 0, 0);
    return first.contains(QLatin1Char(':')) ? first : first + QStringLiteral(":%1").arg(c.port);
}

bool firstHostDue(const ConnectionSettings& c, bool connected, const QString& hostInUse, qint64 now,
                  qint64 lastTried) {
    if (!c.socket.isEmpty() || !c.host.contains(QLatin1Char(',')) || !connected ||
        hostInUse == firstHost(c))
        return false;
    // Both times are in seconds: after a try at 1000 the next is due from 1300. A last try of 0,
    // the starting value, is due at once.
    return now - lastTried >= 300;
}

namespace {

// Reading from a later host of the list: the first one is used as soon as it answers.
void returnToFirstHost(MyConnection& c, qint64& lastTried) {
    const ConnectionSettings s = c.settings();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!firstHostDue(s, c.connected(), c.hostInUse(), now, lastTried))
        return;
    // Noted before the attempt, so that a failed one also counts and a dead first host doesn't
    // hold up each update.
    lastTried = now;
    MyConnection trial;
    ConnectionSettings only = s;
    // With the whole list the trial could succeed on a later host and prove nothing about the
    // first.
    only.host = s.host.section(QLatin1Char(','), 0, 0);
    trial.setSettings(only);
    try {
        trial.open();
    } catch (...) {
        return; // still away
    }
    c.reopen();
}

struct LoginAnswer {
    QString error;
    QString hostInUse;
    QString described;
};

} // namespace

DatabaseLink::DatabaseLink(const ConnectionSettings& lab, StatusLine& status, QObject* parent)
    : QObject(parent), lab_(lab), login_(lab), status_(status),
      worker_(std::make_unique<TrainingWorker>(lab, this)) {}

DatabaseLink::~DatabaseLink() = default;

void DatabaseLink::useSettings(const ConnectionSettings& lab) {
    lab_ = lab;
    if (!loggedIn_)
        login_ = lab;
    worker_->post<bool>(
        [login = login_](MyConnection& c) {
            c.setSettings(login);
            c.close(); // connected again, as now set, by the next statement
            return true;
        },
        [](bool) {});
}

void DatabaseLink::tryLogin(const ConnectionSettings& typed,
                            std::function<void(const QString&)> answer) {
    // The dialog asks for the account and the server only: how it is reached stays the lab's.
    ConnectionSettings login = typed;
    login.tls = lab_.tls;
    login.sslCa = lab_.sslCa;
    login.sslCert = lab_.sslCert;
    login.sslKey = lab_.sslKey;
    login.socket = lab_.socket;
    login.readTimeout = lab_.readTimeout;
    login.writeTimeout = lab_.writeTimeout;
    worker_->post<LoginAnswer>(
        [login](MyConnection& c) {
            // Tried on a connection of its own: a login that fails leaves the one in use.
            LoginAnswer a;
            MyConnection trial;
            trial.setSettings(login);
            try {
                trial.open();
                c.setSettings(login);
                c.reopen();
                a.hostInUse = c.hostInUse();
                a.described = c.describe();
            } catch (...) {
                a.error = currentExceptionMessage();
            }
            return a;
        },
        [this, login, answer = std::move(answer)](const LoginAnswer& a) {
            if (a.error.isEmpty()) {
                // Set before noteHost, which compares the host in use with this login's list.
                login_ = login;
                noteHost(a.hostInUse, a.described);
                loggedIn_ = true;
                ConnectionSettings remembered = login;
                // Only the copy to be saved loses its password; login_ keeps it for this run.
                remembered.password.clear();
                const QString error = state_.saveLastLogin(remembered);
                if (error.isEmpty())
                    status_.clear(Warning::LoginNotRemembered);
                else
                    status_.raise(Warning::LoginNotRemembered,
                                  {QDir::toNativeSeparators(state_.path()), error});
            }
            answer(a.error);
        });
}

ConnectionSettings DatabaseLink::loginToOffer() const {
    if (loggedIn_)
        return login_;
    return state_.lastLogin().value_or(login_);
}

void DatabaseLink::noteHost(const QString& hostInUse, const QString& described) {
    if (!described.isEmpty() && described != connectionText_) {
        connectionText_ = described;
        emit connectionTextChanged();
    }
    const QString first = firstHost(login_);
    // For "db1,db2" with port 3306, an answer from "db2:3306" differs from "db1:3306" and raises
    // the warning. A socket or an unknown host clears it.
    if (hostInUse.isEmpty() || !login_.socket.isEmpty() || hostInUse == first)
        status_.clear(Warning::OtherHost);
    else
        status_.raise(Warning::OtherHost, {hostInUse, login_.host.section(QLatin1Char(','), 0, 0)});
}

// The step shares the time of the last try instead of holding this object, so the five minutes
// span all jobs.
std::function<void(MyConnection&)> DatabaseLink::firstHostReturn() const {
    return [tried = firstHostTried_](MyConnection& c) { returnToFirstHost(c, *tried); };
}

} // namespace trillmate
