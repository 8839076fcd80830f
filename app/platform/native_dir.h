#pragma once

#include <QString>
#include <QStringList>

class QFile;

namespace trillmate {

// What stands at one name of a folder, looked at without following a link.
struct EntryFacts {
    enum class Kind { None, File, Link, Folder, Fifo, Device, Socket, Other };
    Kind kind = Kind::None;
    unsigned owner = 0;
    bool ours = false;           // owned by the user that runs the program
    bool othersMayWrite = false; // group or others hold the write bit
    bool readOnly = false;       // a file whose owner-write bit the lab cleared
    bool targetIsFile = false;   // a link that leads to a regular file
    bool targetReadOnly = false; // ... whose owner-write bit is cleared
    QString identity;            // device and inode of what it is, or leads to
    QString ownerWords;          // on Windows, the owner's SID (`owner` is a Unix user)

    bool exists() const { return kind != Kind::None; }
    // A file whose owner-write bit the lab cleared (root could still delete it), or a link to
    // one.
    bool madeReadOnly() const { return readOnly || targetReadOnly; }
    // A regular file of this user's; `privately`: writable by nobody else.
    bool ownFile(bool privately) const {
        return kind == Kind::File && ours && !(privately && othersMayWrite);
    }
};

// How the playback folder's filesystem tells names apart. exFAT, vfat, a Windows share and
// Windows itself take "Song.wav" and "song.wav" for one name, and Windows "t1.wav." for
// "t1.wav".
struct NameRule {
    bool foldsCase = false;
    bool dropsTrailingDots = false;
    bool dropsTrailingSpaces = false;
    bool operator==(const NameRule&) const = default;
};
// The form in which the folder holds `name`: two names with one key are one file there.
QString sameNameKey(const QString& name, const NameRule& rule);

// Throws EInOutError: the folder at path is not the one chosen, and nothing was changed.
[[noreturn]] void throwNoLongerChosen(const QString& path);

// "a FIFO", "a symbolic link", "a file" ...
QString kindWords(EntryFacts::Kind kind);

// The file list sorts names as the folder list does: without case.
void sortByName(QStringList& names);

// Why a new file could not be made, as far as the caller decides by it. Windows tells none of
// these apart here: its refusals are all `Other`.
enum class CreateRefusal {
    Other,
    Exists,
    NameTooLong,
    Refused,     // no permission, or a read-only filesystem
    Full,        // no space, or the quota
    NameNotHeld, // exfat-fuse's "no such file" for a name it cannot hold
};

// One playback folder, held open for as long as an update or a recovery works in it: every
// operation on its entries goes through the folder itself, not through its path, so a folder
// renamed or swapped for a link mid-update changes nothing that is done. No entry is ever
// reached through a link unless a caller asks for its target's facts.
class FolderHandle {
public:
    // Opens the folder at path, through links. Throws EInOutError.
    explicit FolderHandle(const QString& path);
    // Opens it for an update: a link at the path is refused unless the folder was chosen
    // through one (`viaLink`), and `expected`, when given, is the identity (device and inode)
    // the folder had when it was chosen: another folder at that path is refused.
    FolderHandle(const QString& path, const QString& expected, bool viaLink);
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    const QString& path() const { return path_; }
    // The path with a separator, for messages and for what must be opened by path.
    QString entryPath(const QString& name) const;
    QString identity() const { return identity_; }

    EntryFacts facts(const QString& name) const;
    // The file list's view: files that are neither hidden nor folders, links to files
    // included, sorted by name.
    QStringList list() const;
    // Every name in the folder, hidden ones included.
    QStringList names() const;

    // Removes a name (a link itself, never its target); false with the system's reason.
    // `held`: the refusal is one that another program's open file causes (Windows' sharing
    // violation; EBUSY, ETXTBSY or EACCES from a share), which may pass.
    bool remove(const QString& name, QString* reason = nullptr, bool* held = nullptr) const;
    // Renames within the folder, replacing `to`, durably where the system can.
    bool rename(const QString& from, const QString& to, QString* reason = nullptr,
                bool* held = nullptr) const;
    // A new file of this user's at name, only readable by it; false when the name is taken
    // (or cannot be held), with the reason. The file is hidden where the system has the
    // attribute. On Windows a file not made `privately` (a copy the player reads) gets what
    // the folder gives what is made in it; elsewhere the caller sets its mode.
    bool createNew(const QString& name, QFile& file, QString* reason,
                   CreateRefusal* refusal = nullptr, bool privately = true) const;
    // Opens for reading a file that is the program's own (see EntryFacts::ownFile), never
    // waiting on a FIFO or device. False when it is not there or not the program's.
    bool openOwn(const QString& name, bool privately, QFile& file) const;
    // Makes the folder's entries durable: new names, renames, removals.
    void sync() const;
    // "/x/.trillmate-update is a FIFO owned by user 1001: not the program's own"
    QString notOurs(const QString& name, const EntryFacts& facts) const;

private:
    QString path_;
    QString identity_;
#ifdef Q_OS_UNIX
    int fd_ = -1;
#else
    void* handle_ = nullptr;
    bool keepsOwners_ = false; // whether owners and access lists are believed here
#endif
};

} // namespace trillmate
