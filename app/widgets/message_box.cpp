#include "message_box.h"

#include <QTimer>

namespace trillmate {

namespace {
std::function<void(QMessageBox&)>& answerer() {
    static std::function<void(QMessageBox&)> f;
    return f;
}
} // namespace

void setBoxAnswerer(std::function<void(QMessageBox&)> f) {
    answerer() = std::move(f);
}

void showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
             const QString& objectName, QWidget* parent) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setObjectName(objectName);
    if (answerer())
        QTimer::singleShot(0, &box, [&box] {
            if (answerer())
                answerer()(box);
        });
    box.exec();
}

QMessageBox* createNotice(QWidget* parent, const QString& title, const QString& objectName) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok, parent);
    box->setObjectName(objectName);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    return box;
}

} // namespace trillmate
