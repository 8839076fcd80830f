#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QDialog;

namespace trillmate::test {

struct SeenBox {
    QString objectName;
    QString title;
    QString text;
    int icon = 0;
};

// Answers the modal boxes and dialogs that open while it lives: records each message box and
// presses its OK button, or a question's Yes or No (from inside the box's loop); hands every other
// dialog to `onDialog` (by default: rejected).
class ModalAnswerer : public QObject {
public:
    ModalAnswerer();
    ~ModalAnswerer() override;

    std::function<void(QDialog*)> onDialog;
    // Called while a message box is open, before it is answered.
    std::function<void(const SeenBox&)> onBox;
    // The answer to a question with Yes and No: by default No, its default button.
    std::function<bool(const SeenBox&)> answerYes;
    QList<SeenBox> boxes;

private:
    void poll();
    QTimer timer_;
};

} // namespace trillmate::test
