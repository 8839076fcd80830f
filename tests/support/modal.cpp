#include "modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace trillmate::test {

ModalAnswerer::ModalAnswerer() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        SeenBox seen{box->objectName(), box->windowTitle(), box->text(), int(box->icon())};
        boxes.append(seen);
        if (onBox)
            onBox(seen);
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (ok)
            ok->click();
        else
            box->reject();
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        if (dialog->property("answering").toBool())
            return;
        dialog->setProperty("answering", true);
        // From a fresh event: the answer may open boxes of its own, which this timer must
        // still be free to answer.
        QTimer::singleShot(0, dialog, [this, dialog] {
            if (onDialog)
                onDialog(dialog);
            else
                dialog->reject();
            dialog->setProperty("answering", false);
        });
    }
}

} // namespace trillmate::test
