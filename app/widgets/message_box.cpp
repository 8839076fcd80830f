/*
 * Runs modal boxes through one helper, so that a function set with setBoxAnswerer sees each of
 * them. showBox and askYesNo build a box on the stack and hand it to runBox, which blocks until it
 * is answered. createNotice bypasses that helper and returns its box without showing it.
 */
#include "message_box.h"

#include <QTimer>

namespace trillmate {

namespace {
std::function<void(QMessageBox&)>& answerer() {
    static std::function<void(QMessageBox&)> f;
    return f;
}

int runBox(QMessageBox& box) {
    // The timer is queued before exec and so fires inside the box's own loop.
    if (answerer())
        QTimer::singleShot(0, &box, [&box] {
            // Looked up again, as the function may have been cleared meanwhile.
            if (answerer())
                answerer()(box);
        });
    return box.exec();
}

} // namespace

void showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
             const QString& objectName, QWidget* parent) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setObjectName(objectName);
    runBox(box);
}

bool askYesNo(const QString& title, const QString& text, const QString& objectName,
              QWidget* parent) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setObjectName(objectName);
    return runBox(box) == QMessageBox::Yes;
}

void setBoxAnswerer(std::function<void(QMessageBox&)> f) {
    answerer() = std::move(f);
}

QMessageBox* createNotice(QWidget* parent, const QString& title, const QString& objectName) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok, parent);
    box->setObjectName(objectName);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    return box;
}

} // namespace trillmate
