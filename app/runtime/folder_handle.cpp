/*
 * Works on the entries of one folder that is held open, so that what is checked and what is
 * changed belong to the same folder. On Unix each entry call is made relative to the descriptor
 * fd_; on Windows entries are reached by path while handle_ keeps the folder in place. The
 * constructor opens the folder, records its identity and refuses it when it differs from the
 * expected one, so a finished object has passed that check. EntryFacts then carries what stands at
 * a name, and openOwn uses it to decide whether a file may be opened. Failures to open or list the
 * folder throw, while operations on single entries return false and can hand back a reason.
 */
#include "folder_handle.h"

#include "runtime/errors.h"
#include "runtime/file_io.h"
#include "runtime/file_listing.h"
#include "runtime/windows_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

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
    // Reached for Kind::Other and for a value outside the enum.
    return QStringLiteral("an entry of an unknown kind");
}

// The loop strips dots and spaces in whatever order they end the name. With all three rules on,
// "T1.wav. ." loses the dot, the space and the dot, and folds to "t1.wav". A name made only of
// dots ends as an empty key.
QString sameNameKey(const QString& name, const NameRule& rule) {
    QString key = name;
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

// A file of the user's own is refused only for its write access, so that is named instead of the
// owner. Otherwise the owner's words are used where there are any, and the numeric user where
// there are none.
QString FolderHandle::notOurs(const QString& name, const EntryFacts& f) const {
    QString what = kindWords(f.kind);
    if (f.kind == EntryFacts::Kind::File && f.ours && f.othersMayWrite)
        what += QStringLiteral(" that others may write");
    else if (!f.ownerWords.isEmpty())
        what += QStringLiteral(" owned by %1").arg(f.ownerWords);
    else
        what += QStringLiteral(" owned by user %1").arg(f.owner);
    return QStringLiteral("%1 is %2: not the program's own")
        .arg(QDir::toNativeSeparators(entryPath(name)), what);
}

namespace {

// The file list sorts names as the folder list does: without case.
void sortByName(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        // Names that differ only in case compare as equal, so the exact comparison decides:
        // "A.wav" comes before "a.wav". Without it their order would depend on the order in which
        // the folder was read.
        return c != 0 ? c < 0 : a < b;
    });
}

} // namespace

#ifdef Q_OS_UNIX

namespace {

QByteArray nameBytes(const QString& name) {
    return encodePath(name);
}

// Device 2049 and inode 77 give "2049:77". An inode number is unique only within its device, so
// both are needed.
QString identityOf(const struct stat& st) {
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

EntryFacts::Kind kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return EntryFacts::Kind::File;
    if (S_ISLNK(mode))
        return EntryFacts::Kind::Link;
    if (S_ISDIR(mode))
        return EntryFacts::Kind::Folder;
    if (S_ISFIFO(mode))
        return EntryFacts::Kind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return EntryFacts::Kind::Device;
    if (S_ISSOCK(mode))
        return EntryFacts::Kind::Socket;
    return EntryFacts::Kind::Other;
}

EntryFacts factsOf(const struct stat& st) {
    EntryFacts f;
    f.kind = kindOf(st.st_mode);
    f.owner = st.st_uid;
    // The effective user counts, as it does for the system when it checks access and sets the
    // owner of new files.
    f.ours = st.st_uid == ::geteuid();
    // Either bit is enough: 0664 has the group's write bit and gives true, 0644 gives false.
    f.othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    f.readOnly = f.kind == EntryFacts::Kind::File && !(st.st_mode & S_IWUSR);
    f.identity = identityOf(st);
    return f;
}

} // namespace

// The empty expected identity switches off the comparison, and viaLink lets the path be a link.
FolderHandle::FolderHandle(const QString& path) : FolderHandle(path, QString(), true) {}

FolderHandle::FolderHandle(const QString& path, const QString& expected, bool viaLink)
    : path_(path) {
    const QByteArray p = encodePath(path);
    // O_DIRECTORY makes anything but a folder fail at once. O_NOFOLLOW concerns only the last part
    // of the path, so links in the parent folders are still followed.
    fd_ = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (viaLink ? 0 : O_NOFOLLOW));
    if (fd_ < 0) {
        // Saved because the lstat below may overwrite errno; it is put back before systemReason
        // reads it.
        const int error = errno;
        struct stat st;
        const bool link = ::lstat(p.constData(), &st) == 0 && S_ISLNK(st.st_mode);
        // With O_DIRECTORY also set, a refused link can come back as ENOTDIR instead of ELOOP, so
        // lstat settles whether it is a link. This has to precede the next test, which would
        // report ENOTDIR as a missing folder.
        if (!viaLink && link && (error == ELOOP || error == ENOTDIR))
            throw EInOutError(QStringLiteral("The playback folder %1 is a symbolic link now; "
                                             "nothing was changed")
                                  .arg(QDir::toNativeSeparators(path)));
        if (error == ENOENT || error == ENOTDIR)
            throwMissingFolder(path);
        errno = error;
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be opened (%2)")
                              .arg(QDir::toNativeSeparators(path), systemReason()));
    }
    struct stat st;
    // Asked of the open descriptor, not the path, so the identity is that of the folder really
    // held.
    if (::fstat(fd_, &st) != 0) {
        // The reason is taken before close, which may change errno. The descriptor is closed by
        // hand because the destructor does not run when the constructor throws.
        const QString why = systemReason();
        ::close(fd_);
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be opened (%2)")
                              .arg(QDir::toNativeSeparators(path), why));
    }
    identity_ = identityOf(st);
    if (!expected.isEmpty() && identity_ != expected) {
        ::close(fd_);
        throwNoLongerChosen(path);
    }
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

EntryFacts FolderHandle::facts(const QString& name) const {
    struct stat st;
    // Any failure of this call, not only a missing name, gives the default facts with Kind::None.
    if (::fstatat(fd_, nameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    EntryFacts f = factsOf(st);
    if (f.kind == EntryFacts::Kind::Link) {
        struct stat target;
        // This second look follows the link. The identity becomes the target's, so a link and its
        // file compare as the same, while owner, ours and othersMayWrite still describe the link
        // itself. A link that leads nowhere keeps its own identity and targetIsFile stays false.
        if (::fstatat(fd_, nameBytes(name).constData(), &target, 0) == 0) {
            f.targetIsFile = S_ISREG(target.st_mode);
            f.targetReadOnly = f.targetIsFile && !(target.st_mode & S_IWUSR);
            f.identity = identityOf(target);
        }
    }
    return f;
}

namespace {

// Each entry but "." and "..", with the kind the folder tells (DT_UNKNOWN where it does not).
template <class Visit> void eachEntry(int folder, const QString& path, Visit visit) {
    // Opening "." gives a descriptor with its own read position. A dup would share the position
    // with fd_, and the next listing would start where this one ended. Once fdopendir succeeds the
    // stream owns the descriptor and closedir closes it.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        throw EInOutError(QStringLiteral("Access denied: %1").arg(QDir::toNativeSeparators(path)));
    }
    // The entry is valid only until the next readdir, so a visitor must copy the name if it keeps
    // it.
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            visit(e->d_name, e->d_type);
    ::closedir(dir);
}

} // namespace

// The names come in the order the folder gives them, unsorted.
QStringList FolderHandle::names() const {
    QStringList names;
    eachEntry(fd_, path_,
              [&](const char* name, unsigned char) { names.append(decodePath(QByteArray(name))); });
    return names;
}

QStringList FolderHandle::list() const {
    // A live processing folder may hold thousands: a stat only where the folder does not tell.
    QStringList files;
    eachEntry(fd_, path_, [&](const char* name, unsigned char type) {
        if (name[0] == '.')
            return;
        struct stat st;
        // A plain file is taken on the folder's word. A link or an unknown kind costs a stat that
        // follows links, so a link to a file is listed and one that leads to a folder or nowhere
        // is not. The raw bytes of the name are used, with no conversion in between.
        const bool file =
            type == DT_REG || ((type == DT_LNK || type == DT_UNKNOWN) &&
                               ::fstatat(fd_, name, &st, 0) == 0 && S_ISREG(st.st_mode));
        if (file)
            files.append(decodePath(QByteArray(name)));
    });
    sortByName(files);
    return files;
}

// The folder could be written a moment ago (its temporaries were made), so a refusal of
// these kinds is a file held open: a share's server refuses so while its player reads.
namespace {
bool heldError(int code) {
    return code == EBUSY || code == ETXTBSY || code == EACCES;
}
} // namespace

// With flags 0 unlinkat refuses a folder and removes a link rather than its target. held and
// reason are written only on failure, so a caller that reads them after a success sees its own
// initial values.
bool FolderHandle::remove(const QString& name, QString* reason, bool* held) const {
    if (::unlinkat(fd_, nameBytes(name).constData(), 0) == 0)
        return true;
    if (held)
        *held = heldError(errno);
    if (reason)
        *reason = systemReason();
    return false;
}

bool FolderHandle::rename(const QString& from, const QString& to, QString* reason,
                          bool* held) const {
    // Both names are relative to the same descriptor, so the move stays in this folder. An
    // existing target is replaced in one step: a reader finds the old file or the new one, never a
    // gap.
    if (::renameat(fd_, nameBytes(from).constData(), fd_, nameBytes(to).constData()) == 0)
        return true;
    if (held)
        *held = heldError(errno);
    if (reason)
        *reason = systemReason();
    return false;
}

bool FolderHandle::createNew(const QString& name, QFile& file, QString* reason, int* code,
                             bool) const {
    // O_EXCL makes the check and the creation one step, and a link at the name counts as taken
    // even if it leads nowhere. The mode is 0600 whatever the last argument says, so a caller that
    // wants wider access sets it afterwards.
    const int fd = ::openat(fd_, nameBytes(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (code)
            *code = errno;
        if (reason)
            *reason = systemReason();
        return false;
    }
    // The file object takes over the descriptor only when this open succeeds; until then it must
    // be closed here.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

bool FolderHandle::openOwn(const QString& name, bool privately, QFile& file) const {
    // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The kind is judged only after the open.
    const int fd = ::openat(fd_, nameBytes(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The facts come from the open descriptor, so the file that was checked is the one that is
    // read, even if the name changes hands meanwhile. With privately set, a file of mode 0664 is
    // refused and one of 0600 passes.
    if (::fstat(fd, &st) != 0 || !factsOf(st).ownFile(privately) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// Names are stored in the folder, not in the files, so the folder's own descriptor is flushed. A
// failure is not reported.
void FolderHandle::sync() const {
    ::fsync(fd_);
}

#else // Windows: entries by path, the folder held so that it cannot be renamed meanwhile

namespace {

std::wstring native(const QString& path) {
    return win32PathForm(path).toStdWString();
}

} // namespace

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
    if (handle_ == INVALID_HANDLE_VALUE) {
        // INVALID_HANDLE_VALUE is not null, while this class takes null to mean that nothing is
        // held.
        handle_ = nullptr;
        if (!QFileInfo(path).isDir())
            throwMissingFolder(path);
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be opened")
                              .arg(QDir::toNativeSeparators(path)));
    }
    // This goes by path, so it must come after the handle is held and the folder can no longer be
    // exchanged.
    identity_ = fileIdentity(path);
    keepsOwners_ = volumeKeepsOwners(path);
    if (!expected.isEmpty() && identity_ != expected) {
        CloseHandle(handle_);
        handle_ = nullptr;
        throwNoLongerChosen(path);
    }
}

FolderHandle::~FolderHandle() {
    if (handle_)
        CloseHandle(handle_);
}

EntryFacts FolderHandle::facts(const QString& name) const {
    const QString path = entryPath(name);
    // For a link these are the attributes of the link itself, which is what lets the reparse point
    // show.
    const DWORD attributes = GetFileAttributesW(native(path).c_str());
    EntryFacts f;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return f;
    // A reparse point (a symbolic link, a junction) is a link, never followed for our own.
    f.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryFacts::Kind::Link
             : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryFacts::Kind::Folder
                                                         : EntryFacts::Kind::File;
    f.readOnly = f.kind == EntryFacts::Kind::File && (attributes & FILE_ATTRIBUTE_READONLY);
    if (f.kind == EntryFacts::Kind::Link) {
        // QFileInfo follows the link, so these two answers are about the target.
        const QFileInfo target(path);
        f.targetIsFile = target.isFile();
        f.targetReadOnly = f.targetIsFile && !target.isWritable();
    } else {
        f.targetIsFile = f.kind == EntryFacts::Kind::File;
        f.targetReadOnly = f.readOnly;
    }
    // Where owners are not believed, a plain file counts as ours and othersMayWrite stays false,
    // so ownFile accepts it with or without privately.
    if (f.kind == EntryFacts::Kind::File && !keepsOwners_) {
        f.ours = true;
    } else if (f.kind == EntryFacts::Kind::File) {
        const QString user = currentUserSid();
        const std::optional<SecurityFacts> security = securityFactsOf(path);
        // If the security facts cannot be read, the file is taken as not ours and writable by
        // others, so ownFile refuses it.
        f.ours = security && trustedOwner(security->owner, user);
        f.othersMayWrite = !security || !otherWriters(*security, user).isEmpty();
        f.ownerWords = security ? sidWords(security->owner) : QStringLiteral("an unknown account");
    }
    f.identity = fileIdentity(path);
    return f;
}

QStringList FolderHandle::names() const {
    return QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot);
}

QStringList FolderHandle::list() const {
    // Qt leaves out hidden files by their attribute, but not system files.
    QStringList names;
    for (const QString& name : QDir(path_).entryList(QDir::Files, QDir::NoSort)) {
        const DWORD attributes = GetFileAttributesW(native(entryPath(name)).c_str());
        // A name whose attributes cannot be read stays in the list; only a system attribute that
        // was really seen drops it.
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_SYSTEM))
            names.append(name);
    }
    sortByName(names);
    return names;
}

namespace {
bool heldError(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_ACCESS_DENIED;
}
} // namespace

bool FolderHandle::remove(const QString& name, QString* reason, bool* held) const {
    if (DeleteFileW(native(entryPath(name)).c_str()))
        return true;
    // Read at once, because a later system call may replace the code.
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
    // Write-through makes the call return only when the move is on the disk. The hidden attribute
    // travels with the file, so a temporary renamed to a playback name would stay hidden if it
    // were not cleared on the target.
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

bool FolderHandle::createNew(const QString& name, QFile& file, QString* reason, int* code,
                             bool privately) const {
    return createNewFile(entryPath(name), privately, true, file, reason, code);
}

bool FolderHandle::openOwn(const QString& name, bool privately, QFile& file) const {
    // The facts are checked first, so a link, a folder or a file that is not ours is refused
    // without being opened.
    if (!facts(name).ownFile(privately))
        return false;
    file.setFileName(entryPath(name));
    return file.open(QIODevice::ReadOnly);
}

// Nothing is flushed here; rename already asks for write-through.
void FolderHandle::sync() const {}

#endif

} // namespace trillmate
