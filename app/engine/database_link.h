#pragma once

#include "bird_records/database.h"
#include "engine/training_worker.h"
#include "runtime/program_settings.h"
#include "runtime/status_line.h"

#include <QObject>
#include <functional>
#include <memory>

namespace trillmate {

// "db1:3306" of "db1,db2:3307": the first entry of a host list, as the connection names an
// entry, with its port.
QString firstHost(const ConnectionSettings& c);

// Whether a connection that reads from a later host of its list tries the first one again
// now: every 5 minutes, never over a socket or with a single host.
bool firstHostDue(const ConnectionSettings& c, bool connected, const QString& hostInUse, qint64 now,
                  qint64 lastTried);

// The connection to the lab's database: the worker that holds it, the login in use (the
// settings', or the last one that worked through the dialog), how it was made, and the
// return to the first host of a list.
class DatabaseLink : public QObject {
    Q_OBJECT
public:
    DatabaseLink(const ConnectionSettings& lab, StatusLine& status, QObject* parent = nullptr);
    ~DatabaseLink() override;

    TrainingWorker& worker() { return *worker_; }
    const TrainingWorker& worker() const { return *worker_; }
    // Whether the worker holds an open connection, as of its last answer.
    bool connected() const { return worker_->connected(); }

    // Tries a login on the worker; `answer` gets an empty text when it worked (the worker
    // then uses it for every later connect), or the error. Answers on this thread.
    void tryLogin(const ConnectionSettings& typed, std::function<void(const QString&)> answer);
    // The lab's settings were read again: the next statement connects with them (a login made
    // through the dialog keeps its account and server).
    void useSettings(const ConnectionSettings& lab);
    // The connection settings the login dialog starts from.
    ConnectionSettings loginToOffer() const;
    // How the last connection that worked was made: "encrypted (TLSv1.3) to db2:3306".
    const QString& connectionText() const { return connectionText_; }
    // What a job found: the host that answered (a standing warning while it is not the
    // first of the list) and how it is reached.
    void noteHost(const QString& hostInUse, const QString& described);
    // A step for a job on the worker, before an update: back to the list's first host when
    // it answers again.
    std::function<void(MyConnection&)> firstHostReturn() const;

signals:
    void connectionTextChanged();

private:
    ConnectionSettings lab_;   // how the lab reaches the server; every login keeps it
    ConnectionSettings login_; // the last login that worked, or the settings'
    QString connectionText_;
    // When the worker last tried the first host of the list while reading from another.
    std::shared_ptr<qint64> firstHostTried_ = std::make_shared<qint64>(0);
    bool loggedIn_ = false; // a login through the dialog worked
    ProgramState state_;
    StatusLine& status_;
    std::unique_ptr<TrainingWorker> worker_;
};

} // namespace trillmate
