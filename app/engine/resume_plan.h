#pragma once

namespace trillmate {

// What a resume knows at one moment.
struct ResumeFacts {
    bool birdsRead = false;     // the settings table has been read
    bool readRunning = false;   // a read of it is under way
    bool readFailed = false;    // the last read failed, and its retry is not due yet
    bool birdPending = false;   // the saved bird is not yet the current one
    bool birdInTable = false;   // the saved bird is among the birds read
    bool birdGone = false;      // it was found gone
    bool folderPending = false; // the saved playback folder is not yet in use
    bool folderThere = false;   // it exists now
    bool folderRefused = false; // taking it failed (another instance writes it)
    bool refreshingSaved = false;
    bool refreshing = false; // the refresh timer runs already
};

enum class ResumeState { WaitingForDatabase, WaitingForBird, WaitingForFolder, Restored, BirdGone };

// What to do about them.
struct ResumeActions {
    ResumeState state = ResumeState::WaitingForDatabase;
    bool readBirds = false;  // read the settings table (again)
    bool placeBird = false;  // make the saved bird current, as a navigator click would
    bool birdGone = false;   // say that it is gone: refreshing is not started
    bool useFolder = false;  // take the saved folder
    bool retryLater = false; // look again at the next retry (every 15 s)
    bool startRefreshing = false;

    bool operator==(const ResumeActions&) const = default;
};

// One step of a resume: a pure function from what is known to what to do. The caller takes
// the actions and, when they changed the facts, takes the next step at once.
ResumeActions resumeStep(const ResumeFacts& facts);

} // namespace trillmate
