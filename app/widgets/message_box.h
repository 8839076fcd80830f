#pragma once

#include <QMessageBox>
#include <functional>

namespace trillmate {

// Every modal box of the program: a message box with an OK button, run in its own modal loop
// until it is answered.
void showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
             const QString& objectName, QWidget* parent);

// A question with Yes and No, No the default; true when the answer is Yes.
bool askYesNo(const QString& title, const QString& text, const QString& objectName,
              QWidget* parent);

// A seam for tests: called once from inside each box's own loop, as soon as it runs; it may
// answer the box or leave it to a person.
void setBoxAnswerer(std::function<void(QMessageBox&)> answerer);

// A notice that holds nothing up: a non-modal box, owned by parent, shown and hidden by its
// owner and answered by a person whenever they come by.
QMessageBox* createNotice(QWidget* parent, const QString& title, const QString& objectName);

} // namespace trillmate
