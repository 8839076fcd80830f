#include "platform/open_watch.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace trillmate {

namespace {

QString reason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A folder another computer also writes: inotify sees only this computer's opens there.
bool onShare(const QByteArray& path) {
    struct statfs fs {};
    if (::statfs(path.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL: // cifs
    case 0xFE534D42UL: // smb2
    case 0x65735546UL: // fuse (sshfs and the like)
    case 0x6B414653UL: // afs
        return true;
    default:
        return false;
    }
}

} // namespace

OpenWatch::~OpenWatch() {
    stop();
}

OpenWatch::Refusal OpenWatch::start(const QString& folder, QString* why) {
    stop();
    const QByteArray path = QFile::encodeName(folder);
    if (onShare(path))
        return Refusal::Share;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        *why = reason();
        return Refusal::Failed;
    }
    // The closes keep two opens of one file apart: inotify merges an event with the one
    // before it when they are alike and unread.
    wd_ = ::inotify_add_watch(fd_, path.constData(), IN_OPEN | IN_CLOSE | IN_ONLYDIR);
    if (wd_ < 0) {
        *why = reason();
        stop();
        return Refusal::Failed;
    }
    return Refusal::None;
}

void OpenWatch::stop() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = wd_ = -1;
}

void OpenWatch::read(const std::function<void(const QString&)>& opened) {
    if (fd_ < 0)
        return;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            // The folder's own opens (a listing) name nothing.
            if ((e->mask & IN_OPEN) && e->len > 0 && !(e->mask & IN_ISDIR))
                opened(QFile::decodeName(e->name));
        }
    }
}

} // namespace trillmate
