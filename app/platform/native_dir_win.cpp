// Windows: entries by path, the folder held so that it cannot be renamed meanwhile.
#include "platform/native_dir.h"

#include "platform/durable_file.h"
#include "platform/windows_security.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

namespace trillmate {

namespace {

std::wstring native(const QString& path) {
    return win32PathForm(path).toStdWString();
}

} // namespace

// Opens whatever the path leads to: viaLink skips the link check, so CreateFileW follows a
// junction to its target, and an empty expected identity accepts any folder.
FolderHandle::FolderHandle(const QString& path) : FolderHandle(path, QString(), true) {}

FolderHandle::FolderHandle(const QString& path, const QString& expected, bool viaLink)
    : path_(path) {
    // A junction or link put in the folder's place is not followed, as a Unix link is not.
    if (!viaLink && isReparsePoint(path))
        throw EInOutError(QStringLiteral("The playback folder %1 is a symbolic link or junction "
                                         "now; nothing was changed")
                              .arg(QDir::toNativeSeparators(path)));
    // Held without FILE_SHARE_DELETE: nobody renames or removes the folder while it is open.
    handle_ =
        CreateFileW(native(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // CreateFileW fails with INVALID_HANDLE_VALUE, not null, while the destructor takes null for
    // no handle.
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        if (!QFileInfo(path).isDir())
            throwMissingFolder(path);
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be opened")
                              .arg(QDir::toNativeSeparators(path)));
    }
    // Read with the handle already open: the folder can no longer be renamed away and another put
    // in its place between the open and the comparison.
    identity_ = fileIdentity(path);
    keepsOwners_ = volumeKeepsOwners(path);
    if (!expected.isEmpty() && identity_ != expected) {
        // Closed by hand because an object whose constructor throws never gets its destructor run.
        CloseHandle(handle_);
        handle_ = nullptr;
        throwNoLongerChosen(path);
    }
}

FolderHandle::~FolderHandle() {
    if (handle_)
        CloseHandle(handle_);
}

// For an entry whose attributes can't be read, absent or refused, the facts stay as
// default-constructed. The link bit is tested before the folder bit because a junction carries
// both: 0x400 | 0x10 gives Link, not Folder.
EntryFacts FolderHandle::facts(const QString& name) const {
    const QString path = entryPath(name);
    const DWORD attributes = GetFileAttributesW(native(path).c_str());
    EntryFacts f;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return f;
    // A reparse point (a symbolic link, a junction) is a link, never followed for our own.
    f.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryFacts::Kind::Link
             : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryFacts::Kind::Folder
                                                         : EntryFacts::Kind::File;
    // Kept to plain files: on a folder Windows doesn't take this attribute as a bar to writing in
    // it.
    f.readOnly = f.kind == EntryFacts::Kind::File && (attributes & FILE_ATTRIBUTE_READONLY);
    if (f.kind == EntryFacts::Kind::Link) {
        // QFileInfo looks through the link, so these two facts describe the target; a dangling
        // link yields false for both.
        const QFileInfo target(path);
        f.targetIsFile = target.isFile();
        f.targetReadOnly = f.targetIsFile && !target.isWritable();
    } else {
        f.targetIsFile = f.kind == EntryFacts::Kind::File;
        f.targetReadOnly = f.readOnly;
    }
    // A volume without owners, FAT for example, gives nobody to compare with, so a plain file
    // there counts as ours.
    if (f.kind == EntryFacts::Kind::File && !keepsOwners_) {
        f.ours = true;
    } else if (f.kind == EntryFacts::Kind::File) {
        // Unreadable security counts against the file: not ours, and others may write.
        const QString user = currentUserSid();
        const std::optional<SecurityFacts> security = securityFactsOf(path);
        f.ours = security && trustedOwner(security->owner, user);
        f.othersMayWrite = !security || !otherWriters(*security, user).isEmpty();
        f.ownerWords = security ? sidWords(security->owner) : QStringLiteral("an unknown account");
    }
    f.identity = fileIdentity(path);
    return f;
}

// Unlike list, this takes in folders, hidden entries and system entries.
QStringList FolderHandle::names() const {
    return QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot);
}

QStringList FolderHandle::list() const {
    // Qt leaves out hidden files by their attribute, but not system files.
    QStringList names;
    for (const QString& name : QDir(path_).entryList(QDir::Files, QDir::NoSort)) {
        // A file that vanished since the listing stays in. INVALID_FILE_ATTRIBUTES needs its own
        // test, since that value has every bit set and would otherwise read as a system file.
        const DWORD attributes = GetFileAttributesW(native(entryPath(name)).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_SYSTEM))
            names.append(name);
    }
    sortByName(names);
    return names;
}

namespace {
// Access denied also comes from a read-only file or lacking rights, so true means that another
// program may hold the file, not that one does.
bool heldError(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_ACCESS_DENIED;
}
} // namespace

bool FolderHandle::remove(const QString& name, QString* reason, bool* held) const {
    if (DeleteFileW(native(entryPath(name)).c_str()))
        return true;
    // Taken before anything else runs, as a later system call may overwrite it. held and reason
    // are written on failure only; after a success they keep what the caller put there.
    const DWORD code = GetLastError();
    if (held)
        *held = heldError(code);
    if (reason)
        *reason = QStringLiteral("error %1").arg(code);
    return false;
}

bool FolderHandle::rename(const QString& from, const QString& to, QString* reason,
                          bool* held) const {
    const std::wstring target = native(entryPath(to));
    if (MoveFileExW(native(entryPath(from)).c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // A new playback file shows; the program's own stay hidden.
        if (!to.startsWith(QStringLiteral(".trillmate-")))
            SetFileAttributesW(target.c_str(),
                               GetFileAttributesW(target.c_str()) & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
        return true;
    }
    const DWORD code = GetLastError();
    if (held)
        *held = heldError(code);
    if (reason)
        *reason = QStringLiteral("error %1").arg(code);
    return false;
}

bool FolderHandle::createNew(const QString& name, QFile& file, QString* reason,
                             CreateRefusal* refusal, bool privately) const {
    if (refusal)
        *refusal = CreateRefusal::Other;
    return createNewFile(entryPath(name), privately, true, file, reason, nullptr);
}

bool FolderHandle::openOwn(const QString& name, bool privately, QFile& file) const {
    if (!facts(name).ownFile(privately))
        return false;
    file.setFileName(entryPath(name));
    return file.open(QIODevice::ReadOnly);
}

// Flushes nothing; rename asks for write-through in its own call.
void FolderHandle::sync() const {}

} // namespace trillmate
