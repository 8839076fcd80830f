#pragma once

#include "bird_records/database.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace trillmate {

// The login dialog: user name, password, server, port and database. Each failed "Connect"
// shows the error and keeps the dialog open; "Cancel" or a third failure closes it, puts the
// connection's settings back and ends with a silent abort.
class TMyConnectDialog : public QDialog, public ConnectDialog {
    Q_OBJECT
public:
    explicit TMyConnectDialog(QWidget* parent = nullptr);

    void execute(MyConnection& connection) override;
    bool running() const { return connection_ != nullptr; }

    // The fields start from the last login; each new one is handed to `onLogin`, without
    // its password.
    void setLastLogin(const std::optional<ConnectionSettings>& login) { lastLogin_ = login; }
    void setOnLogin(std::function<void(const ConnectionSettings&)> f) { onLogin_ = std::move(f); }

private:
    void tryConnect();

    MyConnection* connection_ = nullptr;
    std::optional<ConnectionSettings> lastLogin_;
    std::function<void(const ConnectionSettings&)> onLogin_;
    int failures_ = 0;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* server_;
    QLineEdit* port_;
    QLineEdit* database_;
    QPushButton* connect_;
    QPushButton* cancel_;
};

} // namespace trillmate
