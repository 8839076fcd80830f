/*
 * Keeps one folder in use with its list and confirmation, and decides what start-up does with a
 * candidate. Every switch ends in use(), which replaces that state and renews the warnings before
 * chosen goes out; take() puts the lock, the rule check and the listing ahead of it. Refusals are
 * worked out from the birds' folders at each call.
 */
#include "playback_folder.h"

#include "engine/bird_roster.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"

#include <QDir>

namespace trillmate {

StartFolder startFolderPlan(bool headless, bool resuming, bool sessionNamesFolder, bool isDir,
                            bool refused) {
    if (headless) // nothing is listed: the folder is only ever the resume's
        return sessionNamesFolder ? StartFolder::None : StartFolder::Await;
    // A resume passes this by even when refused: a missing folder then gives Await, an existing
    // one Open.
    if (refused && !resuming)
        return StartFolder::Refuse;
    if (resuming && !isDir)
        return StartFolder::Await;
    return StartFolder::Open;
}

PlaybackFolder::PlaybackFolder(InstanceLocks& locks, const BirdRoster& birds, StatusLine& status,
                               QObject* parent)
    : QObject(parent), locks_(locks), birds_(birds), status_(status) {}

void PlaybackFolder::setListed(const QString& folder, const QStringList& items) {
    if (folder == path_)
        listed_ = items;
}

void PlaybackFolder::use(const QString& folder, const QStringList& items, FolderOrigin origin) {
    path_ = folder;
    listed_ = items;
    // A person's choice drops an earlier confirmation, even for the same folder; setConfirmed()
    // brings it back.
    confirmed_ = origin != FolderOrigin::Person;
    status_.clear(Warning::FolderStays);
    checkInUse();
    if (origin != FolderOrigin::StartUp)
        emit chosen(folder, origin);
}

void PlaybackFolder::take(const QString& folder) {
    // Since use() comes last, a throw up to there leaves the path and list as they were.
    lock(folder);
    if (const auto rule = refusal(folder))
        throw EInOutError(QStringLiteral("The playback folder %1 is refused (%2)")
                              .arg(QDir::toNativeSeparators(folder), *rule));
    FileListing listing;
    listing.applyFilePath(folder);
    // The path is kept as the listing spells it, and setListed() compares against exactly that
    // text.
    use(listing.directory(), listing.items(), FolderOrigin::Lab);
    emit taken(path_);
}

std::optional<QString> PlaybackFolder::refusal(const QString& folder) const {
    return refusedPlaybackFolder(folder, birds_.folders());
}

void PlaybackFolder::browsedRefused(const QString& folder, const QString& rule) {
    status_.raise(Warning::FolderStays,
                  {path_.isEmpty() ? QStringLiteral("none") : QDir::toNativeSeparators(path_),
                   QDir::toNativeSeparators(folder), rule});
}

std::optional<QString> PlaybackFolder::problem() const {
    return playbackFolderProblem(path_, birds_.folders());
}

void PlaybackFolder::checkInUse() {
    const std::optional<QString> rule = path_.isEmpty() ? std::nullopt : refusal(path_);
    if (rule)
        status_.raise(Warning::FolderRefused, {QDir::toNativeSeparators(path_), *rule});
    else
        status_.clear(Warning::FolderRefused);
}

} // namespace trillmate
