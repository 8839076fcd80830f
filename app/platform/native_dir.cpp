/*
 * Holds the parts of folder handling that need no system call: wording for messages, the
 * comparison of names and their order. FolderHandle's methods here only build text from its stored
 * path and from facts the caller has already read.
 */
#include "platform/native_dir.h"

#include "runtime/errors.h"
#include "runtime/file_listing.h"

#include <QDir>
#include <algorithm>

namespace trillmate {

QString kindWords(EntryFacts::Kind kind) {
    switch (kind) {
    case EntryFacts::Kind::None:
        return QStringLiteral("missing");
    case EntryFacts::Kind::File:
        return QStringLiteral("a file");
    case EntryFacts::Kind::Link:
        return QStringLiteral("a symbolic link");
    case EntryFacts::Kind::Folder:
        return QStringLiteral("a folder");
    case EntryFacts::Kind::Fifo:
        return QStringLiteral("a FIFO");
    case EntryFacts::Kind::Device:
        return QStringLiteral("a device");
    case EntryFacts::Kind::Socket:
        return QStringLiteral("a socket");
    case EntryFacts::Kind::Other:
        break;
    }
    // Other, and a value outside the enum, end here.
    return QStringLiteral("an entry of an unknown kind");
}

QString sameNameKey(const QString& name, const NameRule& rule) {
    QString key = name;
    // Dots and spaces are dropped in one loop because they may alternate: with all rules set,
    // "Song.wav. ." loses ".", " " and "." and folds to "song.wav". A name of nothing but dots
    // becomes empty, which ends the loop.
    while ((rule.dropsTrailingDots && key.endsWith(QLatin1Char('.'))) ||
           (rule.dropsTrailingSpaces && key.endsWith(QLatin1Char(' '))))
        key.chop(1);
    return rule.foldsCase ? key.toCaseFolded() : key;
}

void throwNoLongerChosen(const QString& path) {
    throw EInOutError(QStringLiteral("The playback folder %1 is no longer the folder that was "
                                     "chosen (it was replaced or moved); nothing was changed: "
                                     "choose it again")
                          .arg(QDir::toNativeSeparators(path)));
}

QString FolderHandle::entryPath(const QString& name) const {
    return withTrailingSeparator(path_) + name;
}

QString FolderHandle::notOurs(const QString& name, const EntryFacts& f) const {
    QString what = kindWords(f.kind);
    // For the user's own file the owner is not the trouble, so the write bit is named instead.
    if (f.kind == EntryFacts::Kind::File && f.ours && f.othersMayWrite)
        what += QStringLiteral(" that others may write");
    else if (!f.ownerWords.isEmpty())
        what += QStringLiteral(" owned by %1").arg(f.ownerWords);
    else
        what += QStringLiteral(" owned by user %1").arg(f.owner);
    return QStringLiteral("%1 is %2: not the program's own")
        .arg(QDir::toNativeSeparators(entryPath(name)), what);
}

void sortByName(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        // Names that differ only in case fall back to an exact comparison, so the order does not
        // depend on the input: "A.wav" comes before "a.wav".
        return c != 0 ? c < 0 : a < b;
    });
}

} // namespace trillmate
