#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

namespace trillmate {

// The text of the window's status line, composed in one place: the first line is the last
// update's result, replaced by each update; the lines under it are standing warnings, each
// added and removed by its cause and never wiped by an update.
class StatusLine {
public:
    void setResult(const QString& text, bool failed);
    bool failed() const { return failed_; }

    // Adds or replaces the warning of one cause; an empty text removes it.
    void setWarning(const QString& cause, const QString& text);
    void clearWarning(const QString& cause) { setWarning(cause, QString()); }
    bool hasWarning(const QString& cause) const;

    QString text() const;
    const QString& result() const { return result_; }
    QStringList warnings() const;

    // Called after every change, so that a view can show it.
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

private:
    void changed();

    QString result_;
    bool failed_ = false;
    QList<QPair<QString, QString>> warnings_; // cause, text; in the order they came
    std::function<void()> onChange_;
};

} // namespace trillmate
