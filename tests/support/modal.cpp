#include "modal.h"

#include "widgets/message_box.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

namespace trillmate::test {

ModalAnswerer::ModalAnswerer() {
    // Boxes are answered from inside their own loop, through the program's seam.
    setBoxAnswerer([this](QMessageBox& box) {
        SeenBox seen{box.objectName(), box.windowTitle(), box.text(), int(box.icon())};
        boxes.append(seen);
        if (onBox)
            onBox(seen);
        if (QAbstractButton* ok = box.button(QMessageBox::Ok))
            ok->click();
        else
            box.button(answerYes && answerYes(seen) ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() {
    setBoxAnswerer(nullptr);
}

void ModalAnswerer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || qobject_cast<QMessageBox*>(modal))
        return;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        if (dialog->property("answering").toBool())
            return;
        // A login dialog still waiting for its answer is not asked again.
        const auto* connect = dialog->findChild<QPushButton*>(QStringLiteral("connectButton"));
        if (connect && !connect->isEnabled())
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
