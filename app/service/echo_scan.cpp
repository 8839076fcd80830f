/*
 * Scores a bird's newest bouts against the ones the playback log lists as placed, and turns the
 * results into tab-separated text. echoScan() does the work and prints nothing: it loads settings
 * and session first, because they supply the folder, bird, limits and database connection that the
 * log reading and the query then need. A session that is absent or has no bird, or an exception
 * caught on the way, ends the scan early with an error status. printEchoScan() writes the lines
 * out and passes that status on.
 */
#include "echo_scan.h"

#include "bird_records/database.h"
#include "playback/echo_guard.h"
#include "runtime/errors.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"
#include "runtime/session.h"

#include <QDir>
#include <cstdio>

namespace trillmate {

namespace {

constexpr int scannedBouts = 100;
constexpr int scannedHours = 72;

} // namespace

EchoScan echoScan(const QString& name, const QString& playbackLog) {
    EchoScan out;
    const auto say = [&](const QString& line) { out.lines.append(line); };
    // Gives back a copy of `out`, so the caller has to return it to end the scan. Each call comes
    // before the first say(), so the reason is then the sole line.
    const auto fail = [&](const QString& why, int status) {
        out.lines.append(why);
        out.status = status;
        return out;
    };
    const Profile p{name};
    ProgramSettings s;
    std::optional<Session> session;
    try {
        s = loadProgramSettings(settingsFilePath(), p.isDefault() ? QString() : p.settingsPath());
        QString why;
        session = readSession(p.sessionPath(), &why);
        if (!session || session->birdId.isEmpty()) {
            return fail(QStringLiteral("profile %1 has no saved session with a bird (%2): the "
                                       "scan takes its bird, limits and folder from it")
                            .arg(name, session ? QStringLiteral("no bird") : why),
                        1);
        }
    } catch (...) {
        return fail(currentExceptionMessage(), exitConfig);
    }
    const QString folder =
        session->playbackFolder.isEmpty() ? s.defaultPlaybackFolder : session->playbackFolder;
    // The longer span wins: with an echo window of 48 h the scan still covers 72 h, with one of 96
    // h it covers 96.
    const int hours = std::max(scannedHours, s.echoWindowHours);
    const QList<PlacedBout> placed =
        placedLately(playbackLog.isEmpty() ? p.logPath() : playbackLog, folder, hours);
    QList<SelectedBout> bouts;
    try {
        MyConnection c;
        c.setSettings(s.connection);
        MyQuery query(&c);
        bouts = selectBouts(query, session->birdId, session->minDuration, session->maxDuration,
                            scannedBouts);
        // Has to run before the loop below, which scores and prints each bout by its `local` path.
        applyPathRules(bouts, s.paths);
    } catch (...) {
        return fail(currentExceptionMessage(), 1);
    }
    say(QStringLiteral("Bird %1, %2-%3 ms: its %4 newest bouts against the %5 this box placed in "
                       "the last %6 h (threshold %7)")
            .arg(session->birdId)
            .arg(session->minDuration)
            .arg(session->maxDuration)
            .arg(bouts.size())
            .arg(placed.size())
            .arg(hours)
            .arg(s.echoThreshold));
    say(QStringLiteral("recnum\tduration_ms\tscore\tmatched_recnum\tfile"));
    EchoSounds sounds;
    int over = 0;
    for (const SelectedBout& b : bouts) {
        const std::optional<EchoExclusion> match =
            bestEchoMatch(b, placed, [&](const SelectedBout& c, const PlacedBout& q) {
                return sounds.score(c.local, q.local);
            });
        // Strictly above: a score equal to the threshold is not marked. The full score is compared
        // but two decimals are printed, so with a threshold of 0.8 a score of 0.804 shows as 0.80
        // and is still marked.
        const bool echo = match && match->score > s.echoThreshold;
        over += echo;
        say(QStringLiteral("%1\t%2\t%3\t%4\t%5%6")
                .arg(b.recnum)
                .arg(b.duration)
                .arg(match ? QString::number(match->score, 'f', 2) : QStringLiteral("-"))
                .arg(match ? QString::number(match->matchedRecnum) : QStringLiteral("-"))
                .arg(QDir::toNativeSeparators(b.local))
                .arg(echo ? QStringLiteral("\tover the threshold") : QString()));
    }
    say(QStringLiteral("%1 of %2 over the threshold; \"-\": nothing placed could be its source, "
                       "or a file could not be read")
            .arg(over)
            .arg(bouts.size()));
    return out;
}

int printEchoScan(const QString& profile) {
    const EchoScan scan = echoScan(profile);
    for (qsizetype i = 0; i < scan.lines.size(); ++i) {
        if (scan.status != 0 && i == scan.lines.size() - 1)
            printError(scan.lines[i]);
        else
            std::printf("%s\n", scan.lines[i].toUtf8().constData());
    }
    return scan.status;
}

} // namespace trillmate
