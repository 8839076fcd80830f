/*
 * Does the same work as its POSIX counterpart with Qt's file classes, turning to Win32 calls where
 * Qt offers no equivalent: flushing to the disk, identifying a file and checking its owner. Paths
 * stay UTF-16 and take the form win32PathForm gives before a direct system or libsndfile call.
 * Operations that rest on Unix modes or on syncing a folder do nothing here, so callers can use
 * one sequence of calls on both systems.
 */
#include "platform/durable_file.h"
#include "platform/windows_security.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <windows.h>
// after windows.h, which it needs
#include <io.h>

namespace trillmate {

QString decodePath(const QByteArray& bytes) {
    return QFile::decodeName(bytes);
}

QByteArray encodePath(const QString& path) {
    return QFile::encodeName(path);
}

QString writeAll(QFileDevice& file, const QByteArray& data) {
    // The flush belongs to the check, because write() may only fill Qt's buffer and the real
    // failure shows when it is emptied.
    if (file.write(data) != data.size() || !file.flush())
        return file.errorString();
    return QString();
}

QString syncToDisk(QFileDevice& file) {
    if (!file.flush())
        return file.errorString();
    // FlushFileBuffers needs the system handle behind the C runtime descriptor. It reports through
    // GetLastError and not errno, so systemReason would not serve here.
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        return QStringLiteral("error %1").arg(GetLastError());
    return QString();
}

QString writeByRename(const QString& path, const QByteArray& data,
                      QFileDevice::Permissions permissions) {
    // QSaveFile writes to a temporary and puts it in place on commit. It remembers a failed write
    // and then refuses the commit, so the old file stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(data);
    file.setPermissions(permissions);
    if (!file.commit())
        return file.errorString();
    return QString();
}

bool modesTellReaders() {
    return false;
}

void syncFolder(const QString&) {}

bool openRegularForReading(QFile& file, const QString& path, QString* why, bool own) {
    if (own) {
        // Never through a link or junction, and only a file the user owns and nobody else
        // may change.
        if (isReparsePoint(path)) {
            if (why)
                *why = QStringLiteral("a symbolic link, not the program's own file");
            return false;
        }
        // A volume that keeps no owners yields no facts, and the ownership check is then passed
        // over; the link check above still holds.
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
    // Asked before the open, so that a folder or device is not opened at all.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

QString fileIdentity(const QString& path) {
    // The volume's serial number and the file's index: a folder's identity across its names.
    const std::wstring native = win32PathForm(path).toStdWString();
    // Asking only for attributes, and sharing everything, lets this work while others have the
    // file open. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened. Links are
    // followed.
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
    return QStringLiteral("%1:%2")
        .arg(info.dwVolumeSerialNumber)
        .arg((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

QString linkIdentity(const QString& path) {
    // No owner is read here: the target alone tells a re-aimed link.
    const QFileInfo link(path);
    // The fixed "0:" keeps the owner:target shape of the POSIX text.
    return link.isSymLink() ? QStringLiteral("0:%1").arg(link.symLinkTarget()) : QString();
}

bool readableFile(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isReadable();
}

// Needs a non-null why, which is written unchecked on failure.
bool openSource(QFile& file, const QString& path, QString* why) {
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    return true;
}

void setCopyMode(QFileDevice&, const QFileDevice&) {}

std::optional<QString> pathLimit(const QString& path) {
    return windowsPathLimit(path);
}

SoundFileState soundFileState(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return SoundFileState::Missing;
    if (!info.isFile())
        return SoundFileState::NotRegular;
    return info.size() == 0 ? SoundFileState::Empty : SoundFileState::Regular;
}

SNDFILE* openSoundFile(const QString& path, SF_INFO* info) {
    // The temporary wide string lives until the end of the full expression, so its pointer holds
    // for the whole call. The caller closes the result with sf_close.
    return sf_wchar_open(win32PathForm(path).toStdWString().c_str(), SFM_READ, info);
}

} // namespace trillmate
