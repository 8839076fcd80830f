#pragma once

#include <QProcess>
#include <QString>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace trillmate::test {

// A second real account, for the faults that another user of a shared folder causes. It is
// made (with a group that it shares with root) only when the test runs as root; elsewhere
// `available()` is false and the test skips.
class SecondUser {
public:
    static constexpr const char* name = "trillmate-other";
    static constexpr const char* group = "trillmate-share";

    static const SecondUser& get() {
        static const SecondUser user;
        return user;
    }

    bool available() const { return uid_ != 0; }
    uid_t uid() const { return uid_; }
    gid_t shareGroup() const { return gid_; }

    // Runs a shell script as that user; returns its exit status.
    int run(const QString& script) const {
        return QProcess::execute("runuser", {"-u", name, "--", "/bin/sh", "-c", script});
    }

private:
    SecondUser() {
        if (::geteuid() != 0)
            return;
        QProcess::execute("groupadd", {"-f", group});
        if (!::getpwnam(name))
            QProcess::execute("useradd", {"-M", "-N", "-g", group, "-s", "/bin/sh", name});
        const passwd* p = ::getpwnam(name);
        const struct group* g = ::getgrnam(group);
        if (p && g) {
            uid_ = p->pw_uid;
            gid_ = g->gr_gid;
        }
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace trillmate::test
