#pragma once

#include "bird_records/database.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace trillmate {

// The login dialog: user name, password, server, port and database. "Connect" hands the login
// to whoever connects and says "connecting…" until the answer comes, staying responsive. Each
// failed "Connect" shows the error and keeps the dialog open; "Cancel" or a third failure
// closes it and ends with a silent abort.
class TMyConnectDialog : public QDialog {
    Q_OBJECT
public:
    // Tries a login and answers, later, with an empty text or the error.
    using TryLogin = std::function<void(const ConnectionSettings& login,
                                        std::function<void(const QString& error)> answer)>;

    explicit TMyConnectDialog(QWidget* parent = nullptr);

    // Runs the dialog with its fields from `start` (never a password). Returns the login that
    // worked; throws EAbort when the user gives up.
    ConnectionSettings execute(const ConnectionSettings& start, TryLogin tryLogin);
    // The last connection, as it was ("encrypted (TLSv1.3) to db2:3306"), shown above the
    // fields at the next opening.
    void setLastConnection(const QString& text);
    bool running() const { return bool(tryLogin_); }

private:
    void tryConnect();
    ConnectionSettings typed() const;

    TryLogin tryLogin_;
    ConnectionSettings start_;
    int failures_ = 0;
    int attempt_ = 0; // an answer to an attempt of a closed run is not heard
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* server_;
    QLineEdit* port_;
    QLineEdit* database_;
    QLabel* connecting_;
    QLabel* lastConnection_;
    QLabel* error_; // the last failure, wrapped within the dialog's width
    QPushButton* connect_;
    QPushButton* cancel_;
};

} // namespace trillmate
