/*
 * Keeps one descriptor of the playback folder and reaches its entries by the *at calls relative to
 * it. The constructor opens the folder and fixes its identity from that descriptor; later methods
 * use fd_ and need path_ only for messages. Looking at an entry turns a stat into EntryFacts
 * through factsOf, which openOwn also uses to decide whether a file may be read. Changes report
 * failure by a false return with optional details, while opening or listing the folder throws.
 * After creating, renaming or removing, sync() is the step that makes the entries durable.
 */
#include "platform/native_dir.h"

#include "platform/durable_file.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trillmate {

namespace {

QByteArray nameBytes(const QString& name) {
    return encodePath(name);
}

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
    f.ours = st.st_uid == ::geteuid();
    f.othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Told of regular files only; a link's or folder's own mode says nothing about a file made
    // read-only.
    f.readOnly = f.kind == EntryFacts::Kind::File && !(st.st_mode & S_IWUSR);
    f.identity = identityOf(st);
    return f;
}

} // namespace

// An empty identity switches the comparison off, so any folder at the path is accepted.
FolderHandle::FolderHandle(const QString& path) : FolderHandle(path, QString(), true) {}

FolderHandle::FolderHandle(const QString& path, const QString& expected, bool viaLink)
    : path_(path) {
    const QByteArray p = encodePath(path);
    fd_ = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (viaLink ? 0 : O_NOFOLLOW));
    if (fd_ < 0) {
        // Saved because the lstat below may change errno, and the reason must be that of the
        // failed open.
        const int error = errno;
        struct stat st;
        const bool link = ::lstat(p.constData(), &st) == 0 && S_ISLNK(st.st_mode);
        // A refused link may show as ELOOP or, with O_DIRECTORY, as ENOTDIR. The latter also means
        // an ordinary file, so lstat has to tell them apart.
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
    if (::fstat(fd_, &st) != 0) {
        // The words are taken before close, which may change errno. The close is needed because no
        // destructor runs for an object whose constructor throws.
        const QString why = systemReason();
        ::close(fd_);
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be opened (%2)")
                              .arg(QDir::toNativeSeparators(path), why));
    }
    identity_ = identityOf(st);
    // The comparison uses the opened descriptor, so the folder compared is the very one later
    // calls work in.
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
    // Any failure gives Kind::None, so exists() is also false for an entry that could not be
    // looked at.
    if (::fstatat(fd_, nameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    EntryFacts f = factsOf(st);
    if (f.kind == EntryFacts::Kind::Link) {
        struct stat target;
        // Without the no-follow flag this looks at the target. Only the target fields and identity
        // change; owner and ours stay those of the link. A dangling link keeps its own identity
        // and targetIsFile stays false.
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
    // Opens the folder anew instead of duplicating fd_, since a duplicate would share its read
    // position and a second listing would start where the first ended. closedir later closes this
    // descriptor too.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        throw EInOutError(QStringLiteral("Access denied: %1").arg(QDir::toNativeSeparators(path)));
    }
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            visit(e->d_name, e->d_type);
    ::closedir(dir);
}

} // namespace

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
        // DT_REG settles it without a stat. A link or an unknown kind is looked up through its
        // target, by the raw name bytes, so a link to a folder and a dangling link are left out.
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

bool FolderHandle::remove(const QString& name, QString* reason, bool* held) const {
    // Without AT_REMOVEDIR a folder is refused. held and reason are written only on failure, so a
    // caller that reads them after success must have set them itself.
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
    // Both names are resolved in the held folder, and an existing target is replaced in one step,
    // so a reader finds either the old file or the new one.
    if (::renameat(fd_, nameBytes(from).constData(), fd_, nameBytes(to).constData()) == 0)
        return true;
    if (held)
        *held = heldError(errno);
    if (reason)
        *reason = systemReason();
    return false;
}

namespace {
CreateRefusal refusalOf(int code) {
    switch (code) {
    case EEXIST:
        return CreateRefusal::Exists;
    case ENAMETOOLONG:
        return CreateRefusal::NameTooLong;
    case EACCES:
    case EROFS:
        return CreateRefusal::Refused;
    case ENOSPC:
    case EDQUOT:
        return CreateRefusal::Full;
    case ENOENT:
        return CreateRefusal::NameNotHeld;
    default:
        return CreateRefusal::Other;
    }
}
} // namespace

bool FolderHandle::createNew(const QString& name, QFile& file, QString* reason,
                             CreateRefusal* refusal, bool) const {
    // O_EXCL makes the system itself refuse a taken name, even one held by a dangling link, with
    // no gap between check and creation. The unnamed flag changes nothing: the mode is 0600 either
    // way, before the umask.
    const int fd = ::openat(fd_, nameBytes(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (refusal)
            *refusal = refusalOf(errno);
        if (reason)
            *reason = systemReason();
        return false;
    }
    // A failure here leaves refusal as the caller set it, for the system did create the file.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

bool FolderHandle::openOwn(const QString& name, bool privately, QFile& file) const {
    const int fd = ::openat(fd_, nameBytes(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The order matters: the QFile takes the descriptor only once the kind, owner and write bits
    // have passed, so a refusal can still close it here. A file of the user's with mode 0664
    // passes without privately and is refused with it.
    if (::fstat(fd, &st) != 0 || !factsOf(st).ownFile(privately) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

void FolderHandle::sync() const {
    ::fsync(fd_);
}

} // namespace trillmate
