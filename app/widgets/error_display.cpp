#include "error_display.h"

#include "runtime/errors.h"

#include <QApplication>
#include <QMessageBox>

namespace trillmate {

void showException(const QString& message) {
    QMessageBox box(QMessageBox::Critical,
                    applicationTitle(QCoreApplication::applicationFilePath()),
                    exceptionDisplayText(message), QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("exceptionDisplay"));
    box.exec();
}

void showCurrentException() {
    try {
        throw;
    } catch (const EAbort&) {
    } catch (...) {
        showException(currentExceptionMessage());
    }
}

} // namespace trillmate
