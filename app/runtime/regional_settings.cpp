/*
 * Turns dates and times into text and back under one set of patterns and separators,
 * RegionalSettings. fromLocale cuts a locale's patterns into tokens and takes over a numeric one
 * that can be read back; otherwise the defaults stay. formatWith writes by walking the same
 * tokens. strToDateTime never looks at the time pattern: it takes the order of day, month and year
 * from dateOrder and the rest from the separators, so a pattern and its separator must change
 * together. One position runs through the text, moved first by readDatePart, then by readTimePart.
 */
#include "regional_settings.h"

#include "errors.h"

#include <QTimeZone>
#include <optional>
#include <vector>

namespace trillmate {

namespace {

// One piece of a pattern: a letter with its run length, or a single literal character with a null
// letter and count 0. "HH:mm" gives H with 2, a literal ':' and m with 2.
struct Token {
    QChar letter; // a null QChar for a literal
    int count = 0;
    QChar literal;
};

// Case matters here: M is the month, m the minute.
bool isPatternLetter(QChar c) {
    return QStringLiteral("dMyhHmszAPap").contains(c);
}

std::vector<Token> tokenize(const QString& pattern) {
    std::vector<Token> tokens;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        // The marker is two different letters, so it must be taken as a pair before the run below,
        // which joins equal letters. The token keeps the case of its A, by which formatWith
        // decides whether to lower the text.
        if ((c == QLatin1Char('A') || c == QLatin1Char('a')) && i + 1 < pattern.size() &&
            pattern[i + 1].toLower() == QLatin1Char('p')) {
            tokens.push_back({c, 2, {}});
            i += 2;
        } else if (isPatternLetter(c)) {
            qsizetype j = i;
            while (j < pattern.size() && pattern[j] == c)
                ++j;
            tokens.push_back({c, int(j - i), {}});
            i = j;
        } else {
            tokens.push_back({QChar(), 0, c});
            ++i;
        }
    }
    return tokens;
}

QString twoDigits(int v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// A literal's null letter never equals 'a', so ordinary characters cannot pass for a marker.
bool hasMarker(const std::vector<Token>& tokens) {
    for (const Token& t : tokens)
        if (t.letter.toLower() == QLatin1Char('a'))
            return true;
    return false;
}

// Checks a date pattern: d, M and y once each, one separator between them, nothing else.
std::optional<QChar> dateSeparatorOf(const QString& pattern) {
    const auto tokens = tokenize(pattern);
    // "dd.MM.yyyy" makes five tokens and gives '.'. "d MMM yyyy" fails at its blanks, "dd. MM.
    // yyyy" for having seven tokens.
    if (tokens.size() != 5 || !tokens[1].letter.isNull() || !tokens[3].letter.isNull() ||
        tokens[1].literal != tokens[3].literal || tokens[1].literal.isLetterOrNumber() ||
        tokens[1].literal.isSpace() || tokens[1].literal == QLatin1Char('\''))
        return std::nullopt;
    QString seen;
    for (int i : {0, 2, 4}) {
        const Token& t = tokens[size_t(i)];
        const bool ok = (t.letter == QLatin1Char('d') && t.count <= 2) ||
                        (t.letter == QLatin1Char('M') && t.count <= 2) ||
                        (t.letter == QLatin1Char('y') && (t.count == 2 || t.count == 4));
        // Three places and no letter twice leave exactly one each of d, M and y.
        if (!ok || seen.contains(t.letter))
            return std::nullopt;
        seen += t.letter;
    }
    return tokens[1].literal;
}

// Checks a time pattern: hour, minute and optionally second with one separator, then
// optionally a blank and an AM/PM marker.
std::optional<QChar> timeSeparatorOf(const QString& pattern) {
    auto tokens = tokenize(pattern);
    // The marker and its blank are cut off first, so "h:mm:ss AP" is checked as the five tokens of
    // "h:mm:ss". A marker without a blank before it stays and is refused below.
    if (tokens.size() >= 2 && tokens.back().letter.toLower() == QLatin1Char('a') &&
        tokens[tokens.size() - 2].literal == QLatin1Char(' ')) {
        tokens.resize(tokens.size() - 2);
    }
    if (tokens.size() != 3 && tokens.size() != 5)
        return std::nullopt;
    const QChar sep = tokens[1].literal;
    // A pattern letter in this place has a null literal, which the first test refuses.
    if (sep.isNull() || sep.isLetterOrNumber() || sep.isSpace() || sep == QLatin1Char('\''))
        return std::nullopt;
    const char* letters = "hms";
    // Even places must hold h, m and s in turn, odd places the separator. The hour alone may be
    // written in either case.
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (i % 2 == 1) {
            if (t.literal != sep)
                return std::nullopt;
            continue;
        }
        const QChar want = QLatin1Char(letters[i / 2]);
        const bool hourOk = i == 0 && t.letter.toLower() == QLatin1Char('h');
        if ((!hourOk && t.letter != want) || t.count > 2)
            return std::nullopt;
    }
    return sep;
}

QString formatWith(const QString& pattern, QDate date, QTime time, const RegionalSettings& rs) {
    const auto tokens = tokenize(pattern);
    const bool twelveHour = hasMarker(tokens);
    QString out;
    for (const Token& t : tokens) {
        // A literal's null letter has the code 0, which leads it to the first case.
        const char16_t l = t.letter.unicode();
        auto num = [&](int v) { out += t.count >= 2 ? twoDigits(v) : QString::number(v); };
        switch (l) {
        case 0:
            out += t.literal;
            break;
        case u'd':
            num(date.day());
            break;
        case u'M':
            num(date.month());
            break;
        case u'y':
            out += t.count == 2 ? twoDigits(date.year() % 100)
                                : QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
            break;
        case u'h':
            // With a marker, hours 0 and 12 both show as 12 and hour 15 as 3. Without one, h
            // counts to 23 just as H does.
            num(twelveHour ? (time.hour() % 12 == 0 ? 12 : time.hour() % 12) : time.hour());
            break;
        case u'H':
            num(time.hour());
            break;
        case u'm':
            num(time.minute());
            break;
        case u's':
            num(time.second());
            break;
        case u'z':
            out += QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
            break;
        case u'A':
            out += time.hour() < 12 ? rs.amText : rs.pmText;
            break;
        case u'a':
            out += (time.hour() < 12 ? rs.amText : rs.pmText).toLower();
            break;
        default:
            break;
        }
    }
    return out;
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads up to nine digits at pos; nullopt when there is no digit.
std::optional<int> readNumber(const QString& s, qsizetype& pos, int* digits = nullptr) {
    const qsizetype start = pos;
    int value = 0;
    while (pos < s.size() && isAsciiDigit(s[pos])) {
        // A tenth digit gives nullopt too. Nine digits reach 999999999 at most, which fits an int,
        // so the value cannot overflow.
        if (pos - start >= 9)
            return std::nullopt;
        value = value * 10 + (s[pos].unicode() - u'0');
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    if (digits)
        *digits = int(pos - start);
    return value;
}

// An empty word would match at every position, so it is refused; a marker text left empty in the
// settings is thus passed over.
bool startsWithAt(const QString& s, qsizetype pos, const QString& word) {
    return !word.isEmpty() && QStringView(s).mid(pos).startsWith(word, Qt::CaseInsensitive);
}

[[noreturn]] void notADateTime(const QString& text) {
    throw EConvertError(QStringLiteral("''%1'' is not a valid date and time").arg(text));
}

} // namespace

// The first of d, y and M in the pattern decides: "yyyy-MM-dd" is YearFirst. A pattern with none
// of them counts as MonthFirst.
DateOrder RegionalSettings::dateOrder() const {
    for (QChar c : shortDateFormat) {
        if (c == QLatin1Char('d'))
            return DateOrder::DayFirst;
        if (c == QLatin1Char('y'))
            return DateOrder::YearFirst;
        if (c == QLatin1Char('M'))
            return DateOrder::MonthFirst;
    }
    return DateOrder::MonthFirst;
}

RegionalSettings RegionalSettings::fromLocale(const QLocale& locale) {
    RegionalSettings rs;
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    // Format and separator are replaced together or not at all, since reading relies on the
    // separator that the format shows.
    if (auto sep = dateSeparatorOf(date)) {
        // Four-digit years, so that every date shown reads back as itself.
        rs.shortDateFormat = date;
        // "dd.MM.yy" becomes "dd.MM.yyyy". The test is needed because replacing within "yyyy"
        // would double it to eight letters.
        if (!date.contains(QStringLiteral("yyyy")))
            rs.shortDateFormat.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
        rs.dateSeparator = *sep;
    }
    QString time = locale.timeFormat(QLocale::LongFormat);
    // Qt writes the time zone as t. "HH:mm:ss t" loses the letter here and the blank in the trim;
    // either one left over would fail the check.
    time.remove(QLatin1Char('t'));
    time = time.trimmed();
    if (auto sep = timeSeparatorOf(time)) {
        rs.longTimeFormat = time;
        rs.timeSeparator = *sep;
        // Taken as a pair, so a locale that lacks one of the texts keeps both AM and PM.
        if (!locale.amText().isEmpty() && !locale.pmText().isEmpty()) {
            rs.amText = locale.amText();
            rs.pmText = locale.pmText();
        }
    }
    const QString point = locale.decimalPoint();
    // This comes after the time format because it compares with the separator chosen there.
    if (point.size() == 1 && point[0] != rs.timeSeparator)
        rs.decimalSeparator = point[0];
    return rs;
}

const RegionalSettings& RegionalSettings::system() {
    // Built at the first call and kept until the program ends, so a later change of the system's
    // formats is not seen.
    static const RegionalSettings rs = fromLocale(QLocale::system());
    return rs;
}

QString formatDate(QDate date, const RegionalSettings& rs) {
    return formatWith(rs.shortDateFormat, date, QTime(0, 0), rs);
}

QString formatTime(QTime time, const RegionalSettings& rs) {
    // The date only fills the parameter; a time pattern that passed timeSeparatorOf names no part
    // of it.
    return formatWith(rs.longTimeFormat, QDate(2000, 1, 1), time, rs);
}

QString displayText(const QVariant& value, const RegionalSettings& rs) {
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        return formatDate(value.toDate(), rs);
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        QString text = formatDate(dt.date(), rs);
        // Midnight stands for "no time given". Such a value shows as a date alone, and
        // strToDateTime reads that back as midnight.
        if (dt.time() != QTime(0, 0))
            text += QLatin1Char(' ') + formatTime(dt.time(), rs);
        return text;
    }
    case QMetaType::QTime:
        return formatTime(value.toTime(), rs);
    default:
        return value.toString();
    }
}

namespace {

// The date at the start of a date-time text, read from `pos` on, which it moves past it.
QDate readDatePart(const QString& text, qsizetype& pos, const RegionalSettings& rs, QDate today) {
    // Text before the first digit, such as a weekday, is skipped. With no digit at all, the first
    // readNumber fails and the text is refused.
    while (pos < text.size() && !isAsciiDigit(text[pos]))
        ++pos;

    int numbers[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        auto n = readNumber(text, pos, &digits[count]);
        if (!n)
            notADateTime(text);
        numbers[count++] = *n;
        // A separator counts only with a digit behind it; the length test keeps that look ahead
        // inside the text.
        if (count < 3 && pos + 1 < text.size() && text[pos] == rs.dateSeparator &&
            isAsciiDigit(text[pos + 1])) {
            ++pos;
            continue;
        }
        break;
    }
    if (count < 2)
        notADateTime(text);

    int year = today.year(), month = 0, day = 0;
    int yearDigits = 4;
    const DateOrder order = rs.dateOrder();
    // Two numbers are a day and a month of today's year: "3.4" is 3 April under DayFirst.
    // YearFirst reads the month before the day, as MonthFirst does.
    if (count == 2) {
        if (order == DateOrder::DayFirst) {
            day = numbers[0];
            month = numbers[1];
        } else {
            month = numbers[0];
            day = numbers[1];
        }
    } else {
        switch (order) {
        case DateOrder::DayFirst:
            day = numbers[0], month = numbers[1], year = numbers[2], yearDigits = digits[2];
            break;
        case DateOrder::MonthFirst:
            month = numbers[0], day = numbers[1], year = numbers[2], yearDigits = digits[2];
            break;
        case DateOrder::YearFirst:
            year = numbers[0], month = numbers[1], day = numbers[2], yearDigits = digits[0];
            break;
        }
        // Puts a short year into the hundred years that start 50 before today's. With today in
        // 2024 the pivot is 1974: 74 becomes 1974, while 73 first becomes 1973, lies below the
        // pivot and ends as 2073. A year typed with three or more digits is taken as it stands.
        if (yearDigits <= 2) {
            const int pivot = today.year() - 50;
            year += pivot / 100 * 100;
            if (year < pivot)
                year += 100;
        }
    }
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        notADateTime(text);
    return QDate(year, month, day);
}

// The time that follows the date, from `pos` to the text's end.
QTime readTimePart(const QString& text, qsizetype& pos, const RegionalSettings& rs) {
    int parts[4] = {0, 0, 0, 0};
    const QChar seps[3] = {rs.timeSeparator, rs.timeSeparator, rs.decimalSeparator};
    int n = 0;
    while (true) {
        auto v = readNumber(text, pos);
        if (!v)
            notADateTime(text);
        parts[n++] = *v;
        // The test of n comes first because seps has three entries, one for each gap between the
        // four numbers.
        if (n < 4 && pos + 1 < text.size() && text[pos] == seps[n - 1] &&
            isAsciiDigit(text[pos + 1])) {
            ++pos;
            continue;
        }
        break;
    }
    while (pos < text.size() && text[pos].isSpace())
        ++pos;
    int marker = 0; // 1 before noon, 2 after noon
    // The settings' own words are tried before the English ones, so PM is understood even where
    // the settings use another word.
    for (const auto& [word, kind] :
         {std::pair{rs.amText, 1}, std::pair{rs.pmText, 2}, std::pair{QStringLiteral("AM"), 1},
          std::pair{QStringLiteral("PM"), 2}}) {
        if (startsWithAt(text, pos, word)) {
            marker = kind;
            pos += word.size();
            break;
        }
    }
    while (pos < text.size() && text[pos].isSpace())
        ++pos;
    if (pos != text.size())
        notADateTime(text);
    int hour = parts[0];
    if (marker != 0) {
        if (hour > 12)
            notADateTime(text);
        // The remainder turns 12 into 0 before noon is added: 12 AM is 0, 12 PM is 12 and 3 PM is
        // 15.
        hour = hour % 12 + (marker == 2 ? 12 : 0);
    }
    if (hour > 23 || parts[1] > 59 || parts[2] > 59 || parts[3] > 999)
        notADateTime(text);
    return QTime(hour, parts[1], parts[2], parts[3]);
}

} // namespace

QDateTime strToDateTime(const QString& text, const RegionalSettings& rs, QDate today) {
    qsizetype pos = 0;
    const QDate date = readDatePart(text, pos, rs, today);
    QTime time(0, 0);
    while (pos < text.size() && text[pos].isSpace())
        ++pos;
    if (pos < text.size() && isAsciiDigit(text[pos]))
        time = readTimePart(text, pos, rs);
    return QDateTime(date, time, Qt::UTC);
}

// Counts full spans of 24 hours, not changes of date: from 23:00 to 01:00 the next day is 0, and
// 36 hours are 1.
int ageInDays(const QDateTime& from, const QDateTime& now) {
    return int(from.msecsTo(now) / 86'400'000);
}

QDateTime wallClockNow() {
    const QDateTime local = QDateTime::currentDateTime();
    // The local clock reading is labelled UTC, not converted: 14:00 here stays 14:00. Differences
    // from strToDateTime's results then count clock hours, even across a daylight-saving change.
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

} // namespace trillmate
