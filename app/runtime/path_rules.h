#pragma once

#include "platform/path_style.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace trillmate {

// Where this system finds a path that the database holds: the text itself, or the text that a
// `[paths] map=` rule gives it. A recorder on a Windows PC writes `C:\rec\…`, which a Linux PC
// reaches through a share, and the other way round.
struct LocalPath {
    QString path; // to read or list here; empty when no rule maps a path of another system
    bool mapped = false;
};

class PathRules {
public:
    struct Rule {
        QString from; // as the lab wrote it
        QString to;
        bool operator==(const Rule&) const = default;
    };

    // One rule per "FROM => TO" text. Throws EConfigError naming the file and the line that
    // cannot be used: no "=>", an empty side, a TO that is not an absolute local path, or a
    // FROM given twice.
    // `style`: the system whose paths are local (its TO's form, its separator).
    static PathRules parse(const QStringList& lines, const QString& fileName,
                           PathStyle style = hostPathStyle);

    // The longest FROM that is a whole-component prefix of `stored` wins; the rest takes the
    // local separator. A Windows-form FROM (a drive letter or \\server\share) matches without
    // case, with \ and / alike. Unmatched: the text itself, or nothing when it is a path in
    // another system's form.
    LocalPath toLocal(const QString& stored) const;

    const QList<Rule>& rules() const { return rules_; }
    QStringList lines() const; // "FROM => TO", as parse takes them
    bool operator==(const PathRules&) const = default;

private:
    QList<Rule> rules_;
    PathStyle style_ = hostPathStyle;
};

// Whether a path is in Windows' form: a drive letter, \\server\share, or backslashes in a path
// that does not start with '/' (a Linux folder may hold a backslash in a name).
bool windowsForm(const QString& path);

// Whether a path is in the form of the other system: Windows' form off Windows; a /… path on
// Windows.
bool otherSystemPath(const QString& path, PathStyle style = hostPathStyle);

// The path's first folders, for a message: "C:\rec\…", "\\server\share\…", "/data/…".
QString pathHint(const QString& path);

// "Windows" or "Linux": the system whose form the path has.
QString pathSystem(const QString& path);

// "no [paths] rule for C:\rec\…", a missing bout's reason.
QString unmappedReason(const QString& path);

// The standing warning when the bouts' files are in another system's form and no rule maps
// them: "the bouts' files are Windows paths (C:\rec\…): add a map= line under [paths] in FILE".
QString unmappedWarning(const QString& path, const QString& settingsFile);

} // namespace trillmate
