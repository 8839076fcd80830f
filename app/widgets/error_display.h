#pragma once

#include <QString>
#include <utility>

namespace trillmate {

// The application's standard exception display: an error box with an OK button, the message
// (with its full stop) and the application's title as caption.
void showException(const QString& message);

// Shows the exception being handled; a silent abort shows nothing. Call only inside a catch.
void showCurrentException();

// Every event handler runs through here, since no exception may cross Qt's event loop.
template <class F> void guarded(F&& handler) {
    try {
        std::forward<F>(handler)();
    } catch (...) {
        showCurrentException();
    }
}

} // namespace trillmate
