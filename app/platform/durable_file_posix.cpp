/*
 * Does the file work on descriptors and raw path bytes, so that checks bear on the file that was
 * opened. A path passes through encodePath to reach most system calls, and decodePath turns bytes
 * from the system into text. Writing goes in steps that build on each other: writeAll, then
 * syncToDisk, then a rename in writeByRename. Failures come back as text, usually from errno by
 * systemReason.
 */
#include "platform/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trillmate {

namespace {

// The length of the UTF-8 sequence at `p` (of `left` bytes), or 0 when none starts there.
int utf8Sequence(const unsigned char* p, qsizetype left) {
    // Reads only p[0] before the length is checked, so left must be at least 1. The lead byte
    // gives the length n, and min is the smallest code point that needs that many bytes.
    const unsigned char c = p[0];
    int n = 0;
    char32_t min = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xe0) == 0xc0)
        n = 2, min = 0x80;
    else if ((c & 0xf0) == 0xe0)
        n = 3, min = 0x800;
    else if ((c & 0xf8) == 0xf0)
        n = 4, min = 0x10000;
    else
        return 0;
    if (left < n)
        return 0;
    // Keeps the payload bits of the lead byte, 0x1f for n = 2. For c3 a9 that gives 3, and the
    // loop makes (3 << 6) | 0x29 = 0xe9.
    char32_t cp = c & (0x7f >> n);
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0; // an overlong form or a surrogate: not UTF-8
    return n;
}

bool escaped(QChar c) {
    return c.unicode() >= 0xdc80 && c.unicode() <= 0xdcff;
}

} // namespace

// Valid sequences are only stepped over and converted in one run when a bad byte or the end comes.
// For "caf\xe9.wav", 0xe9 announces three bytes but '.' does not continue it, so "caf" is flushed,
// U+DCE9 added, and the next run starts at the dot.
QString decodePath(const QByteArray& bytes) {
    QString out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const int n = utf8Sequence(p + i, bytes.size() - i);
        if (n > 0) {
            i += n;
            continue;
        }
        out += QString::fromUtf8(bytes.constData() + start, i - start);
        out += QChar(char16_t(0xdc00 + p[i]));
        start = ++i;
    }
    out += QString::fromUtf8(bytes.constData() + start, bytes.size() - start);
    return out;
}

QByteArray encodePath(const QString& path) {
    if (std::none_of(path.begin(), path.end(), escaped))
        return path.toUtf8();
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!escaped(path[i]))
            continue;
        out += QStringView(path).mid(start, i - start).toUtf8();
        // Undoes the offset decodePath added: U+DCE9 becomes the single byte 0xe9.
        out += char(path[i].unicode() - 0xdc00);
        start = i + 1;
    }
    out += QStringView(path).mid(start).toUtf8();
    return out;
}

QString writeAll(QFileDevice& file, const QByteArray& data) {
    // Empties Qt's buffer first, since write() goes past it and earlier bytes would otherwise land
    // after these.
    if (!file.flush())
        return file.errorString();
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // A write may take only part of the data, so p and left move on by n. An interrupted call
        // is simply repeated.
        const ssize_t n = ::write(file.handle(), p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemReason();
        // No progress without an error would loop forever, so it is reported as a full disk.
        if (n == 0)
            return QString::fromLocal8Bit(std::strerror(ENOSPC));
        p += n;
        left -= n;
    }
    return QString();
}

QString syncToDisk(QFileDevice& file) {
    if (!file.flush())
        return file.errorString();
    if (::fsync(file.handle()) != 0)
        return systemReason();
    return QString();
}

QString writeByRename(const QString& path, const QByteArray& data,
                      QFileDevice::Permissions permissions) {
    // Written beside it, then renamed onto its name: a link there is replaced, never followed.
    QTemporaryFile file(QFileInfo(path).absolutePath() + QStringLiteral("/.") +
                        QFileInfo(path).fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return file.errorString();
    // The contents must be on the disk before the rename, or a crash could leave the name pointing
    // at an incomplete file. An early return lets the temporary's destructor remove it.
    QString error = writeAll(file, data);
    if (error.isEmpty())
        error = syncToDisk(file);
    if (error.isEmpty() && !file.setPermissions(permissions))
        error = file.errorString();
    if (!error.isEmpty())
        return error;
    file.close();
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(path).constData()) != 0)
        return systemReason();
    // The temporary's name is gone after the rename, so nothing is left there for the destructor
    // to remove.
    file.setAutoRemove(false);
    return QString();
}

bool modesTellReaders() {
    return true;
}

void syncFolder(const QString& folder) {
    const int fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool openRegularForReading(QFile& file, const QString& path, QString* why, bool own) {
    // O_NONBLOCK lets the open of a FIFO return at once, and the kind is then checked on the
    // descriptor, so a swap of the path in between does not matter. O_NOFOLLOW covers only the
    // last part of the path.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (own ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (why)
            *why = errno == ELOOP && own
                       ? QStringLiteral("a symbolic link, not the program's own file")
                       : systemReason();
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (own && st.st_uid != ::geteuid())) {
        ::close(fd);
        if (why)
            *why = S_ISREG(st.st_mode)
                       ? QStringLiteral("owned by user %1, not the program's own").arg(st.st_uid)
                       : QStringLiteral("not a regular file");
        return false;
    }
    // From here the QFile owns the descriptor and closes it; only when its open fails is it closed
    // by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

QString fileIdentity(const QString& path) {
    struct stat st;
    if (::stat(encodePath(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

// The owner is the link's own, by lstat, not its target's, giving a text such as
// "1000:/music/new".
QString linkIdentity(const QString& path) {
    const QFileInfo link(path);
    struct stat st;
    if (!link.isSymLink() || ::lstat(encodePath(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(st.st_uid).arg(link.symLinkTarget());
}

bool readableFile(const QString& path) {
    struct stat st;
    const QByteArray native = encodePath(path);
    return !path.isEmpty() && ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(native.constData(), R_OK) == 0;
}

// Unlike openRegularForReading this neither checks the kind nor avoids waiting on a FIFO, and why
// must not be null.
bool openSource(QFile& file, const QString& path, QString* why) {
    const int fd = ::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = systemReason();
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file.errorString();
        return false;
    }
    return true;
}

void setCopyMode(QFileDevice& copy, const QFileDevice& source) {
    struct stat from, to;
    const bool known = ::fstat(source.handle(), &from) == 0;
    mode_t bits = known ? from.st_mode & 0644 : 0600;
    // Group bits are replaced by the bits for others, moved up three places: 0640 becomes 0600,
    // and 0644 stays 0644. An unreadable source starts from 0600, so nobody else gains anything.
    if (!known || ::fstat(copy.handle(), &to) != 0 || to.st_gid != from.st_gid)
        bits = (bits & ~mode_t(S_IRWXG)) | ((bits & S_IROTH) << 3);
    // The umask can only be read by setting it, so it is put back at once. fchmod ignores the
    // umask, hence the explicit ~mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(copy.handle(), (bits & ~mask) | S_IRUSR | S_IWUSR);
}

std::optional<QString> pathLimit(const QString&) {
    return std::nullopt;
}

// A failed stat of whatever cause, not just an absent file, counts as Missing.
SoundFileState soundFileState(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::stat(encodePath(path).constData(), &st) != 0)
        return SoundFileState::Missing;
    if (!S_ISREG(st.st_mode))
        return SoundFileState::NotRegular;
    return st.st_size == 0 ? SoundFileState::Empty : SoundFileState::Regular;
}

SNDFILE* openSoundFile(const QString& path, SF_INFO* info) {
    return sf_open(encodePath(path).constData(), SFM_READ, info);
}

} // namespace trillmate
