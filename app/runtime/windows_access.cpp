/*
 * Judges from an owner and access list already read whether a file is the user's own, and shapes
 * paths for Windows' calls. It works on plain values and text and calls no system function itself.
 * notOwnProblem() joins the owner check and the search for other writers into one reason, worded
 * by sidWords(); windowsPathLimit() measures the form that win32PathForm() gives.
 */
#include "windows_access.h"

namespace trillmate {

namespace {

// FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_DELETE_CHILD, FILE_WRITE_ATTRIBUTES,
// DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL, GENERIC_WRITE.
constexpr quint32 writeRights =
    0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;

// SYSTEM, Administrators, and TrustedInstaller, which is known by the start of its long service
// SID.
bool systemAccount(const QString& sid) {
    return sid == QLatin1String("S-1-5-18") || sid == QLatin1String("S-1-5-32-544") ||
           sid.startsWith(QLatin1String("S-1-5-80-956008885-"));
}

} // namespace

QStringList otherWriters(const SecurityFacts& facts, const QString& user) {
    // A missing list differs from an empty one: with no entries nobody is granted anything, and
    // the loop below finds no writers.
    if (!facts.hasDacl)
        return {QStringLiteral("everyone")};
    QStringList writers;
    // One write bit is enough: a mask of 0x3 counts through its 0x2, a mask of 0x1 does not. Deny
    // entries are skipped, not subtracted, so an account with both kinds is still named.
    for (const AccessEntry& e : facts.dacl)
        if (e.allow && !e.inheritOnly && (e.mask & writeRights) && e.sid != user &&
            !systemAccount(e.sid) && !writers.contains(e.sid))
            writers.append(e.sid);
    return writers;
}

bool trustedOwner(const QString& owner, const QString& user) {
    // What an elevated administrator makes is owned by Administrators, who may do anything
    // in any case.
    return (!user.isEmpty() && owner == user) || systemAccount(owner);
}

// The owner comes first, since an owner can rewrite the access list whatever its entries say.
std::optional<QString> notOwnProblem(const SecurityFacts& facts, const QString& user) {
    if (!trustedOwner(facts.owner, user))
        return QStringLiteral("owned by %1").arg(sidWords(facts.owner));
    if (const QStringList writers = otherWriters(facts, user); !writers.isEmpty()) {
        QStringList words;
        for (const QString& w : writers)
            words.append(w == QLatin1String("everyone") ? w : sidWords(w));
        return QStringLiteral("writable by %1").arg(words.join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

QString sidWords(const QString& sid) {
    static const QList<std::pair<const char*, const char*>> known{
        {"S-1-1-0", "Everyone"},    {"S-1-5-11", "Authenticated Users"},
        {"S-1-5-32-545", "Users"},  {"S-1-5-32-546", "Guests"},
        {"S-1-5-4", "Interactive"}, {"S-1-3-0", "Creator Owner"},
    };
    for (const auto& [id, name] : known)
        if (sid == QLatin1String(id))
            return QStringLiteral("%1 (%2)").arg(sid, QLatin1String(name));
    return sid.isEmpty() ? QStringLiteral("nobody known") : sid;
}

QString privateSddl(const QString& user) {
    // P: protected, so the folder's inheritable entries are not added; FA: full access.
    return QStringLiteral("O:%1D:P(A;;FA;;;%1)").arg(user);
}

QString win32PathForm(const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    constexpr qsizetype shortLimit = 248;
    if (p.size() < shortLimit || p.startsWith(QLatin1String("\\\\?\\")))
        return p;
    // \\server\share becomes \\?\UNC\server\share, its own two backslashes dropped.
    if (p.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + p.mid(2);
    if (p.size() > 2 && p[0].isLetter() && p[1] == QLatin1Char(':') && p[2] == QLatin1Char('\\'))
        return QLatin1String("\\\\?\\") + p;
    return p;
}

std::optional<QString> windowsPathLimit(const QString& path) {
    const QString form = win32PathForm(path);
    // The prefix counts too: a drive path of 32,764 characters grows by four to 32,768 and is
    // refused.
    if (form.size() > 32767)
        return QStringLiteral("its path is longer than the 32,767 characters that Windows takes");
    for (const QStringView name : QStringView(form).split(u'\\'))
        if (name.size() > 255)
            return QStringLiteral("a name in its path is longer than the 255 characters that "
                                  "Windows takes: %1…")
                .arg(name.left(40));
    return std::nullopt;
}

} // namespace trillmate
