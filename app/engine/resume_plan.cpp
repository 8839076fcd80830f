#include "resume_plan.h"

namespace trillmate {

ResumeActions resumeStep(const ResumeFacts& f) {
    ResumeActions a;
    if (!f.birdsRead) {
        a.state = ResumeState::WaitingForDatabase;
        // At boot the server may not be up yet: tried again, never asked about.
        a.readBirds = !f.readRunning && !f.readFailed;
        a.retryLater = f.readFailed;
    } else if (f.birdPending) {
        a.state = ResumeState::WaitingForBird;
        a.placeBird = f.birdInTable;
        a.birdGone = !f.birdInTable;
    } else if (f.folderPending) {
        a.state = ResumeState::WaitingForFolder;
    } else {
        a.state = f.birdGone ? ResumeState::BirdGone : ResumeState::Restored;
        a.startRefreshing = !f.birdGone && f.refreshingSaved && !f.refreshing;
    }
    // A drive mounted late is looked for whatever else is awaited.
    if (f.folderPending) {
        a.useFolder = f.folderThere && !f.folderRefused;
        a.retryLater = a.retryLater || !a.useFolder;
    }
    return a;
}

} // namespace trillmate
