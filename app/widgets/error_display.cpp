/*
 * Turns an exception into an error box for the active window; showCurrentException() rethrows it
 * to sort it by type, so that EAbort passes in silence.
 */
#include "error_display.h"

#include "runtime/errors.h"

#include "message_box.h"
#include <QApplication>

namespace trillmate {

void showException(const QString& message) {
    showBox(QMessageBox::Critical, applicationTitle(QCoreApplication::applicationFilePath()),
            exceptionDisplayText(message), QStringLiteral("exceptionDisplay"),
            QApplication::activeWindow());
}

void showCurrentException() {
    try {
        // Outside a catch, a bare throw ends the program.
        throw;
    } catch (const EAbort&) {
    } catch (...) {
        showException(currentExceptionMessage());
    }
}

} // namespace trillmate
