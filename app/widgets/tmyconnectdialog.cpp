#include "tmyconnectdialog.h"

#include "error_display.h"
#include "runtime/errors.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace trillmate {

namespace {
QLineEdit* field(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}
} // namespace

TMyConnectDialog::TMyConnectDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Connect"));
    setModal(true);
    user_ = field(this, "userName");
    password_ = field(this, "password");
    password_->setEchoMode(QLineEdit::Password);
    server_ = field(this, "server");
    port_ = field(this, "port");
    port_->setValidator(new QIntValidator(1, 65535, port_));
    database_ = field(this, "database");

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("User Name"), user_);
    form->addRow(QStringLiteral("Password"), password_);
    form->addRow(QStringLiteral("Server"), server_);
    form->addRow(QStringLiteral("Port"), port_);
    form->addRow(QStringLiteral("Database"), database_);

    connect_ = new QPushButton(QStringLiteral("Connect"), this);
    connect_->setObjectName(QStringLiteral("connectButton"));
    connect_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(connect_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(connect_, &QPushButton::clicked, this, [this] { tryConnect(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TMyConnectDialog::execute(MyConnection& connection) {
    // Opened once at a time: a second entry would reset the fields of the open one.
    if (connection_)
        throw EAbort();
    const ConnectionSettings saved = connection.settings();
    const ConnectionSettings start = lastLogin_.value_or(saved);
    user_->setText(start.user);
    password_->clear();
    server_->setText(start.host);
    port_->setText(QString::number(start.port));
    database_->setText(start.database);
    password_->setFocus();

    connection_ = &connection;
    failures_ = 0;
    const int result = exec();
    connection_ = nullptr;
    password_->clear();
    if (result != QDialog::Accepted) {
        connection.setSettings(saved);
        throw EAbort();
    }
    ConnectionSettings login = connection.settings();
    login.password.clear();
    lastLogin_ = login;
    if (onLogin_)
        onLogin_(login);
}

void TMyConnectDialog::tryConnect() {
    ConnectionSettings s = connection_->settings();
    s.user = user_->text();
    s.password = password_->text();
    s.host = server_->text();
    s.port = port_->text().toInt();
    s.database = database_->text();
    connection_->setSettings(s);
    try {
        connection_->open();
        accept();
    } catch (...) {
        showCurrentException();
        if (++failures_ >= 3)
            reject();
    }
}

} // namespace trillmate
