#pragma once

#include "bird_records/database.h"
#include "runtime/errors.h"
#include "runtime/folder_rules.h"
#include "runtime/path_rules.h"
#include "runtime/status_line.h"

#include <QObject>
#include <functional>

namespace trillmate {

class DatabaseLink;

// The birds: the `settings` table as last read, the current bird, the birds' folders (never a
// playback folder) and, once per connection that answers it, the check for the bouts' index.
class BirdRoster : public QObject {
    Q_OBJECT
public:
    BirdRoster(DatabaseLink& link, StatusLine& status, PathRules paths, QObject* parent = nullptr);

    MyTable* table() const { return birds_; }
    const QList<BirdFolder>& folders() const { return folders_; }
    bool reading() const { return reading_; }
    QString currentBirdId() const;
    // The [paths] rules as read again; the birds' folders follow at the next read.
    void setPaths(const PathRules& paths) { paths_ = paths; }

    // Reads the table on the worker; `done` gets nothing, or why it could not be read.
    // False, and `done` is not called, while a read runs already.
    bool read(std::function<void(const std::optional<Fault>&)> done);

signals:
    // A read worked: the folders may have changed.
    void tableRead();

private:
    DatabaseLink& link_;
    StatusLine& status_;
    PathRules paths_;
    MyTable* birds_;
    QList<BirdFolder> folders_; // as of the last read
    bool reading_ = false;
    bool indexChecked_ = false;
};

} // namespace trillmate
