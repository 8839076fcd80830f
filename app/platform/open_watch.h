#pragma once

#include <QString>
#include <functional>

namespace trillmate {

// The opens of a folder's files as the system tells them: inotify's IN_OPEN on Linux, for a
// folder on a local filesystem. Windows tells none.
class OpenWatch {
public:
    enum class Refusal { None, Share, Unsupported, Failed };

    OpenWatch() = default;
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Watches `folder`; `why` gets the system's words when it fails.
    Refusal start(const QString& folder, QString* why);
    void stop();
    bool watching() const { return fd_ >= 0 && wd_ >= 0; }
    // What to wait on for news (a descriptor for a socket notifier).
    int descriptor() const { return fd_; }
    // Reads what waits, each open of a file in the folder by its name.
    void read(const std::function<void(const QString&)>& opened);

private:
    int fd_ = -1;
    int wd_ = -1;
};

} // namespace trillmate
