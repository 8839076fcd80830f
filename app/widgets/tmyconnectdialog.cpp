/*
 * Collects a login in a modal dialog and keeps it open until a login works, the user cancels or
 * three tries have failed. execute() resets the fields, stores the caller's function in tryLogin_
 * and runs a nested event loop; meanwhile tryConnect() hands the typed login to that function and
 * gets the answer through a callback. attempt_ numbers the tries, so that only an answer to the
 * latest one counts. A filled tryLogin_ also marks the dialog as running.
 */
#include "tmyconnectdialog.h"

#include "error_display.h"
#include "runtime/errors.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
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

    connecting_ = new QLabel(this);
    connecting_->setObjectName(QStringLiteral("connectingLabel"));
    // Its room is kept from the start, so that the dialog does not widen when it shows.
    connecting_->setMinimumWidth(
        connecting_->fontMetrics().horizontalAdvance(QStringLiteral("connecting\u2026")));
    connect_ = new QPushButton(QStringLiteral("Connect"), this);
    connect_->setObjectName(QStringLiteral("connectButton"));
    connect_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(connecting_);
    buttons->addStretch();
    buttons->addWidget(connect_);
    buttons->addWidget(cancel_);

    lastConnection_ = new QLabel(this);
    lastConnection_->setObjectName(QStringLiteral("lastConnection"));
    lastConnection_->setWordWrap(true);
    lastConnection_->hide();
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("connectError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #d00000"));
    error_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lastConnection_);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addLayout(buttons);

    connect(connect_, &QPushButton::clicked, this, [this] { tryConnect(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

ConnectionSettings TMyConnectDialog::execute(const ConnectionSettings& start, TryLogin tryLogin) {
    // Opened once at a time: a second entry would reset the fields of the open one.
    if (running())
        throw EAbort();
    start_ = start;
    user_->setText(start.user);
    password_->clear();
    server_->setText(start.host);
    port_->setText(QString::number(start.port));
    database_->setText(start.database);
    connecting_->clear();
    error_->clear();
    error_->hide();
    connect_->setEnabled(true);
    password_->setFocus();
    // The width it opens with stays: an error wraps within it.
    setMinimumWidth(0);
    // The fixed width of an earlier run has to be lifted first, or adjustSize() could not choose a
    // new one.
    setMaximumWidth(QWIDGETSIZE_MAX);
    adjustSize();
    setFixedWidth(width());

    tryLogin_ = std::move(tryLogin);
    failures_ = 0;
    const int result = exec();
    tryLogin_ = nullptr;
    // An answer still on its way no longer matches: if the last try was number 2, attempt_ is now
    // 3 and that answer is dropped, even when the dialog is open again by then.
    ++attempt_;
    // Read before the password field is cleared, as typed() takes the password from it. The
    // clearing comes before the throw, so that a cancelled dialog does not keep the password
    // either.
    const ConnectionSettings login = typed();
    password_->clear();
    if (result != QDialog::Accepted)
        throw EAbort();
    return login;
}

ConnectionSettings TMyConnectDialog::typed() const {
    // Starting from start_ keeps the caller's values for settings that have no field here.
    ConnectionSettings s = start_;
    s.user = user_->text();
    s.password = password_->text();
    s.host = server_->text();
    // An emptied field gives 0: the validator limits what can be typed, but the Connect button
    // does not ask it.
    s.port = port_->text().toInt();
    s.database = database_->text();
    return s;
}

void TMyConnectDialog::tryConnect() {
    if (!tryLogin_)
        return;
    // Stays disabled until the answer comes, so that a second click cannot start another try
    // meanwhile.
    connect_->setEnabled(false);
    connecting_->setText(QStringLiteral("connecting\u2026"));
    const int attempt = ++attempt_;
    // The answer may come after the dialog is destroyed; the pointer is then null and the answer
    // is dropped.
    QPointer<TMyConnectDialog> self(this);
    tryLogin_(typed(), [self, attempt](const QString& error) {
        if (!self || attempt != self->attempt_ || !self->isVisible())
            return;
        self->connecting_->clear();
        self->connect_->setEnabled(true);
        if (error.isEmpty()) {
            self->accept();
            return;
        }
        self->error_->setText(exceptionDisplayText(error));
        self->error_->show();
        showException(error);
        // The pointer is tested again in case the dialog went away during showException().
        // Failures one and two leave the dialog open; the third makes the count 3 and rejects,
        // which execute() turns into EAbort.
        if (self && ++self->failures_ >= 3)
            self->reject();
    });
}

void TMyConnectDialog::setLastConnection(const QString& text) {
    lastConnection_->setText(QStringLiteral("Last connection: ") + text);
    // Goes by the text passed in, since the label itself holds the prefix even when that is empty.
    lastConnection_->setVisible(!text.isEmpty());
}

} // namespace trillmate
