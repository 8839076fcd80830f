#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace trillmate {

// One entry of a Windows access list (DACL), as the system tells it.
struct AccessEntry {
    QString sid;
    bool allow = true;
    quint32 mask = 0;
    bool inheritOnly = false; // for what is made inside a folder, not the folder itself
};

// Who owns a file or folder on Windows, and who may do what to it.
struct SecurityFacts {
    QString owner;       // the owner's SID, "S-1-5-21-…"
    bool hasDacl = true; // without an access list, everyone may do everything
    QList<AccessEntry> dacl;
};

// The accounts besides `user` whose entries let them change, rename or remove it: the
// system's own (SYSTEM, Administrators, TrustedInstaller) are not counted, since they can
// in any case. "everyone" for a missing access list.
QStringList otherWriters(const SecurityFacts& facts, const QString& user);

// Whether an owner counts as the user's own: the user, or the system's own accounts.
bool trustedOwner(const QString& owner, const QString& user);

// Why a file or folder is not the user's own as the program's files must be: owned by
// another account (the system's own, SYSTEM and Administrators, aside), or writable by one.
// Nothing when it is.
std::optional<QString> notOwnProblem(const SecurityFacts& facts, const QString& user);

// A SID in words where Windows has a well-known name for it ("S-1-1-0 (Everyone)").
QString sidWords(const QString& sid);

// What the program's own files are made with: owned by the user, who alone may use them
// (an SDDL string for the user's SID), inheriting nothing from the folder.
QString privateSddl(const QString& user);

// A path as Windows' own calls take it: backslashes, and past the 248 characters that they
// take otherwise (a folder's limit), the \\?\ form (\\?\UNC\ for a share's), which
// reaches 32,767. A relative path stays as it is. Qt's own file calls do this themselves.
QString win32PathForm(const QString& path);
// Why Windows refuses a path in any form: a name in it longer than 255 characters, or the
// whole longer than 32,767. Nothing when it takes it.
std::optional<QString> windowsPathLimit(const QString& path);

} // namespace trillmate
