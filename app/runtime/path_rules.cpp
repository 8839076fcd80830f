/*
 * Maps stored paths, which may come from another system, to paths on this computer by the user's
 * "FROM => TO" rules. Parsing checks each line and throws at the first bad one, so a finished set
 * holds only absolute targets and distinct sources. Both parsing and lookup cut paths into form,
 * root and names and compare those, never raw text. Paths that no rule covers are returned as they
 * are or as empty, depending on the system they belong to, and the last functions word the
 * messages about them.
 */
#include "path_rules.h"

#include "errors.h"

#include <QDir>
#include <QRegularExpression>

namespace trillmate {

namespace {

// "C:", "C:\a" and "C:/a" count, "C:a" does not. The limit of 128 keeps letters outside ASCII from
// passing as drives.
bool hasDrive(const QString& p) {
    return p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter() && p[0].unicode() < 128 &&
           (p.size() == 2 || p[2] == QLatin1Char('\\') || p[2] == QLatin1Char('/'));
}

} // namespace

// Declared outside the unnamed namespace because partsOf needs it before its definition; a
// declaration inside would name a different function.
bool windowsForm(const QString& p);

namespace {

// A path cut into what rules compare: its form, its root and its folders.
struct Parts {
    bool windows = false;
    QString root; // "\\" (UNC), "/" (absolute) or "" (a drive or a relative path)
    QStringList names;

    bool startsWith(const Parts& prefix) const {
        if (windows != prefix.windows || root != prefix.root || names.size() < prefix.names.size())
            return false;
        const Qt::CaseSensitivity cs = windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
        // Whole names are compared, so "/data" is no prefix of "/database". Case is ignored by the
        // path's own form, not by the system the program runs on.
        for (qsizetype i = 0; i < prefix.names.size(); ++i)
            if (names[i].compare(prefix.names[i], cs) != 0)
                return false;
        return true;
    }
    // Each being a prefix of the other means equal length and names, so "D:\Rec" equals "d:/rec/".
    bool operator==(const Parts& o) const { return startsWith(o) && o.startsWith(*this); }
};

Parts partsOf(const QString& p) {
    Parts parts;
    parts.windows = windowsForm(p);
    static const QRegularExpression windowsSeparators(QStringLiteral("[\\\\/]"));
    if (parts.windows) {
        if (p.startsWith(QLatin1String("\\\\")) || p.startsWith(QLatin1String("//")))
            parts.root = QStringLiteral("\\\\");
        // Skipping empty parts makes doubled and trailing separators vanish. A drive has no root
        // here: it is simply the first name, as "C:" in "C:\a".
        parts.names = p.split(windowsSeparators, Qt::SkipEmptyParts);
    } else {
        if (p.startsWith(QLatin1Char('/')))
            parts.root = QStringLiteral("/");
        // A backslash stays part of the name in this form, as in "/a\b".
        parts.names = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    return parts;
}

QChar localSeparator(PathStyle style) {
    return style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

bool absoluteLocal(const QString& p, PathStyle style) {
    if (style == PathStyle::Posix)
        return p.startsWith(QLatin1Char('/'));
    static const QRegularExpression unc(QStringLiteral("^[\\\\/]{2}[^\\\\/]+[\\\\/][^\\\\/]+"));
    // A bare "C:" is refused, since Windows takes it as the current folder on that drive. A
    // network path needs both a server and a share.
    return (hasDrive(p) && p.size() > 2) || unc.match(p).hasMatch();
}

// The folder a rule's TO names, without the separators at its end (a root keeps its own).
QString withoutTrailingSeparators(QString p) {
    // "/" is kept by the size test and "C:\" by the drive test; without its separator the latter
    // would no longer be absolute.
    while (p.size() > 1 && (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\'))) &&
           !(p.size() == 3 && hasDrive(p)))
        p.chop(1);
    return p;
}

} // namespace

bool windowsForm(const QString& p) {
    return hasDrive(p) || p.startsWith(QLatin1Char('\\')) ||
           (!p.startsWith(QLatin1Char('/')) && p.contains(QLatin1Char('\\')));
}

PathRules PathRules::parse(const QStringList& lines, const QString& fileName, PathStyle style) {
    PathRules rules;
    rules.style_ = style;
    QList<Parts> seen;
    const QString file = QDir::toNativeSeparators(fileName);
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue; // a bare "map=": no rule
        // Always throws, so the code after each call may rely on the check having passed.
        auto bad = [&](const QString& why) {
            throw EConfigError(QStringLiteral("The setting paths/map in %1 cannot be used (%2): "
                                              "\"map=%3\"")
                                   .arg(file, why, line));
        };
        // The first arrow splits the line, so FROM cannot contain "=>" while TO can.
        const qsizetype arrow = line.indexOf(QLatin1String("=>"));
        if (arrow < 0)
            bad(QStringLiteral("it has no \"=>\" between FROM and TO"));
        const QString from = line.left(arrow).trimmed();
        const QString to = line.mid(arrow + 2).trimmed();
        if (from.isEmpty() || to.isEmpty())
            bad(from.isEmpty() ? QStringLiteral("FROM is empty") : QStringLiteral("TO is empty"));
        if (!absoluteLocal(to, style))
            bad(QStringLiteral("TO is not an absolute path on this computer"));
        const Parts key = partsOf(from);
        // Compared as parts, so other spellings of one folder are caught as well. This also leaves
        // toLocal without ties between rules of equal length.
        if (seen.contains(key))
            bad(QStringLiteral("the same FROM is mapped twice"));
        seen.append(key);
        rules.rules_.append({from, to});
    }
    return rules;
}

LocalPath PathRules::toLocal(const QString& stored) const {
    const Parts path = partsOf(stored);
    const Rule* best = nullptr;
    // Starts below zero so that a rule for "/", which has no names, can still match with length 0.
    qsizetype bestLength = -1;
    for (const Rule& r : rules_) {
        const Parts from = partsOf(r.from);
        // The longest FROM wins whatever the order of the rules: for "/data/a/x", a rule for
        // "/data/a" beats one for "/data".
        if (from.names.size() > bestLength && path.startsWith(from)) {
            best = &r;
            bestLength = from.names.size();
        }
    }
    // The flag tells whether a rule matched. Without one, a path of this system is kept as stored
    // and another system's becomes empty.
    if (!best)
        return {otherSystemPath(stored, style_) ? QString() : stored, false};
    // What follows the rule's folder stays inside it: "." and ".." are worked out, and a path
    // that would leave it is mapped to nothing.
    QStringList rest;
    for (qsizetype i = bestLength; i < path.names.size(); ++i) {
        const QString& name = path.names[i];
        if (name == QLatin1String("."))
            continue;
        if (name != QLatin1String("..")) {
            rest.append(name);
            continue;
        }
        // With "D:\rec => /mnt/rec", "D:\rec\a\..\b" gives "/mnt/rec/b", while "D:\rec\..\b" ends
        // here: empty, though a rule matched.
        if (rest.isEmpty())
            return {QString(), true};
        rest.removeLast();
    }
    QString local = withoutTrailingSeparators(best->to);
    for (const QString& name : rest) {
        // A TO that is a root already ends in a separator; adding another would turn "/" and "a"
        // into "//a".
        if (!local.endsWith(localSeparator(style_)))
            local += localSeparator(style_);
        local += name;
    }
    return {local, true};
}

QStringList PathRules::lines() const {
    QStringList out;
    // Rules keep their trimmed text as written, so these lines can be parsed again.
    for (const Rule& r : rules_)
        out.append(r.from + QStringLiteral(" => ") + r.to);
    return out;
}

bool otherSystemPath(const QString& path, PathStyle style) {
    if (style == PathStyle::Posix)
        return windowsForm(path);
    // A path starting with "//" may be a network path on Windows, so it is not taken as foreign.
    // Relative paths without a leading slash are not either.
    return path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("//"));
}

QString pathHint(const QString& path) {
    const Parts parts = partsOf(path);
    const QChar sep = parts.windows ? QLatin1Char('\\') : QLatin1Char('/');
    // Two names for the Windows form, since a drive alone says little: "D:\rec\a\b" gives
    // "D:\rec\…", while "/home/a/b" gives "/home/…". A path with no more names than that is shown
    // whole.
    const qsizetype shown = parts.windows ? 2 : 1;
    QString hint = parts.root;
    for (qsizetype i = 0; i < std::min(shown, parts.names.size()); ++i)
        hint += parts.names[i] + sep;
    return parts.names.size() > shown ? hint + QChar(0x2026) : path;
}

QString pathSystem(const QString& path) {
    return windowsForm(path) ? QStringLiteral("Windows") : QStringLiteral("Linux");
}

QString unmappedReason(const QString& path) {
    return QStringLiteral("no [paths] rule for %1").arg(pathHint(path));
}

QString unmappedWarning(const QString& path, const QString& settingsFile) {
    return QStringLiteral("the bouts' files are %1 paths (%2): add a map= line under [paths] in %3")
        .arg(pathSystem(path), pathHint(path), QDir::toNativeSeparators(settingsFile));
}

} // namespace trillmate
