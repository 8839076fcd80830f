#include "status_line.h"

#include <QStringList>

namespace trillmate {

void StatusLine::setResult(const QString& text, bool failed) {
    result_ = text;
    failed_ = failed;
    changed();
}

void StatusLine::setWarning(const QString& cause, const QString& text) {
    for (qsizetype i = 0; i < warnings_.size(); ++i) {
        if (warnings_[i].first != cause)
            continue;
        if (text.isEmpty())
            warnings_.removeAt(i);
        else
            warnings_[i].second = text;
        changed();
        return;
    }
    if (!text.isEmpty()) {
        warnings_.append({cause, text});
        changed();
    }
}

bool StatusLine::hasWarning(const QString& cause) const {
    for (const auto& w : warnings_)
        if (w.first == cause)
            return true;
    return false;
}

QStringList StatusLine::warnings() const {
    QStringList lines;
    for (const auto& w : warnings_)
        lines.append(w.second);
    return lines;
}

QString StatusLine::text() const {
    QStringList lines;
    if (!result_.isEmpty())
        lines.append(result_);
    for (const auto& w : warnings_)
        lines.append(w.second);
    return lines.join(QLatin1Char('\n'));
}

void StatusLine::changed() {
    if (onChange_)
        onChange_();
}

} // namespace trillmate
