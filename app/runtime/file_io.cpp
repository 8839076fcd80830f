/*
 * Converts paths between bytes and QString, writes and syncs files, opens files for reading under
 * checks, and derives identity strings for files and links. The write and sync helpers return an
 * empty string on success and the reason otherwise; the opening functions return a bool and fill
 * `why` if it is given. The identity functions return an empty string when they cannot tell. On
 * Unix much of this goes to system calls directly, so Qt's own buffer has to be flushed before a
 * descriptor is used.
 */
#include "file_io.h"
#include "windows_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which it needs
#include <io.h>
#endif

namespace trillmate {

#ifdef Q_OS_UNIX
namespace {

// The length of the UTF-8 sequence at `p` (of `left` bytes), or 0 when none starts there.
int utf8Sequence(const unsigned char* p, qsizetype left) {
    // The lead byte sets the length and the smallest code point that needs it. For 0xc3 0xa9, n is
    // 2 and the mask 0x7f >> 2 keeps 3; then (3 << 6) | 0x29 gives 0xe9, above the minimum of
    // 0x80. The pair 0xc0 0xaf gives 0x2f, below it, and is refused.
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
    // Checked before the loop, which would otherwise read past the end of a truncated sequence.
    if (left < n)
        return 0;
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
    // The units decodePath makes: 0xdc00 plus a byte that is at least 0x80, as ASCII bytes are
    // sequences of their own.
    return c.unicode() >= 0xdc80 && c.unicode() <= 0xdcff;
}

} // namespace
#endif

QString decodePath(const QByteArray& bytes) {
#ifdef Q_OS_UNIX
    QString out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Valid sequences only advance i; the run from start is converted in one go when a stray byte
    // or the end is reached.
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const int n = utf8Sequence(p + i, bytes.size() - i);
        if (n > 0) {
            i += n;
            continue;
        }
        out += QString::fromUtf8(bytes.constData() + start, i - start);
        // A stray 0xe9 becomes the lone unit 0xdce9, which keeps the byte's value where a
        // replacement character would lose it.
        out += QChar(char16_t(0xdc00 + p[i]));
        start = ++i;
    }
    out += QString::fromUtf8(bytes.constData() + start, bytes.size() - start);
    return out;
#else
    return QFile::decodeName(bytes);
#endif
}

QByteArray encodePath(const QString& path) {
#ifdef Q_OS_UNIX
    if (std::none_of(path.begin(), path.end(), escaped))
        return path.toUtf8();
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!escaped(path[i]))
            continue;
        out += QStringView(path).mid(start, i - start).toUtf8();
        out += char(path[i].unicode() - 0xdc00);
        start = i + 1;
    }
    out += QStringView(path).mid(start).toUtf8();
    return out;
#else
    return QFile::encodeName(path);
#endif
}

QString systemReason() {
    // Reads errno, so call it before anything else can overwrite the failed call's value.
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString writeAll(QFileDevice& file, const QByteArray& data) {
#ifdef Q_OS_UNIX
    // The loop below bypasses Qt's buffer; bytes still waiting there would otherwise land after
    // `data`.
    if (!file.flush())
        return file.errorString();
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // May take fewer bytes than asked, so the rest is offered again until none is left or an
        // error comes.
        const ssize_t n = ::write(file.handle(), p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemReason();
        // No progress and no errno to report: named as a full disk, which also keeps the loop from
        // spinning.
        if (n == 0)
            return QString::fromLocal8Bit(std::strerror(ENOSPC));
        p += n;
        left -= n;
    }
    return QString();
#else
    if (file.write(data) != data.size() || !file.flush())
        return file.errorString();
    return QString();
#endif
}

QString syncToDisk(QFileDevice& file) {
    // The system can only sync what it has been handed, so Qt's buffer goes first.
    if (!file.flush())
        return file.errorString();
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        return systemReason();
#elif defined(Q_OS_WIN)
    // handle() is a C runtime descriptor, while FlushFileBuffers needs the system handle behind
    // it.
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        return QStringLiteral("error %1").arg(GetLastError());
#endif
    return QString();
}

void syncFolder([[maybe_unused]] const QString& folder) {
#ifdef Q_OS_UNIX
    // Syncing the folder makes a new or renamed entry in it durable, beyond the file's contents.
    // Best effort: a failure is not reported.
    const int fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

bool openRegularForReading(QFile& file, const QString& path, QString* why, bool own) {
#ifdef Q_OS_UNIX
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. With `own`, O_NOFOLLOW
    // refuses a link as the last part of the path, which shows as ELOOP; without it, ELOOP is an
    // ordinary system error.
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
    // Examines the open descriptor, not the path, so the file checked is the one read even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (own && st.st_uid != ::geteuid())) {
        ::close(fd);
        if (why)
            *why = S_ISREG(st.st_mode)
                       ? QStringLiteral("owned by user %1, not the program's own").arg(st.st_uid)
                       : QStringLiteral("not a regular file");
        return false;
    }
    // From here `file` owns the descriptor and closes it; only when this fails must it be closed
    // by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
#else
    if (own) {
        // Never through a link or junction, and only a file the user owns and nobody else
        // may change.
        if (isReparsePoint(path)) {
            if (why)
                *why = QStringLiteral("a symbolic link, not the program's own file");
            return false;
        }
        // Ownership is judged only on volumes that keep owners.
        const std::optional<SecurityFacts> security =
            volumeKeepsOwners(path) ? securityFactsOf(path) : std::nullopt;
        if (security)
            if (const auto problem = notOwnProblem(*security, currentUserSid())) {
                if (why)
                    *why = *problem + QStringLiteral(", not the program's own");
                return false;
            }
    }
    file.setFileName(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
#endif
}

bool openOwnForReading(QFile& file, const QString& path, QString* why) {
    return openRegularForReading(file, path, why, true);
}

QString fileIdentity(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st;
    // Follows links, so a link and its target share one identity, and so do hard links.
    if (::stat(encodePath(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
#else
    // The volume's serial number and the file's index: a folder's identity across its names.
    const std::wstring native = win32PathForm(path).toStdWString();
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened; the full sharing mode leaves
    // others free to write, rename or delete meanwhile.
    HANDLE h = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return QString();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!known)
        return QString();
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined:
    // high 1 and low 5 give 4294967301.
    return QStringLiteral("%1:%2")
        .arg(info.dwVolumeSerialNumber)
        .arg((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
#endif
}

// Describes the link itself, as "1000:/srv/birds", so a change of owner or target changes the
// result. Empty for anything but a link.
QString linkIdentity(const QString& path) {
    const QFileInfo link(path);
    if (!link.isSymLink())
        return QString();
    unsigned owner = 0;
#ifdef Q_OS_UNIX
    struct stat st;
    // lstat, as stat would give the owner of the target. Off Unix the owner stays 0 and the target
    // alone decides.
    if (::lstat(encodePath(path).constData(), &st) != 0)
        return QString();
    owner = st.st_uid;
#endif
    return QStringLiteral("%1:%2").arg(owner).arg(link.symLinkTarget());
}

} // namespace trillmate
