// The engine's decisions without a window or a server: the resume's steps and the countdown
// with its retries, each as a table.
#include "engine/database_link.h"
#include "engine/playback_folder.h"
#include "engine/resume.h"
#include "engine/resume_plan.h"
#include "engine/training_worker.h"
#include "engine/yoke.h"
#include "live_folder_clock.h"
#include "platform/service_host.h"
#include "platform/windows_security.h"
#include "playback/backoff.h"
#include "playback/refresh_countdown.h"
#include "playback/replacement_plan.h"
#include "playback/update_marker.h"
#include "runtime/regional_settings.h"
#include "service/box_report.h"
#include "service/headless.h"

#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace trillmate;

// Feeds fixed inputs to the engine's decision functions and compares what they return with rows of
// expected answers. Qt Test runs a function ending in _data first, which fills the table, and then
// calls the test of the same name once per row, where QFETCH reads the columns by name. Times,
// paths, error texts and access lists are passed in as values, so the table tests need no clock,
// drive or network. The watchdog test is different: it runs a worker with a job that blocks,
// listens on a local socket and waits in real time. The metatype declarations here let the enum
// and the three structs travel through table columns.
Q_DECLARE_METATYPE(trillmate::ResumeFacts)
Q_DECLARE_METATYPE(trillmate::ResumeActions)
Q_DECLARE_METATYPE(trillmate::StartFolder)
Q_DECLARE_METATYPE(trillmate::CheckFacts)

namespace {

// Sets the named flags; a name not in `fields` is a typo in a table.
void setFlags(const QStringList& names, const QMap<QString, bool*>& fields) {
    for (const QString& name : names) {
        // QMap::value gives a null pointer for a key that is not in the map, so a misspelt flag is
        // told apart from a known one. qFatal then ends the whole program, because a row that
        // silently lacked a flag could still pass and prove nothing.
        bool* field = fields.value(name);
        if (!field)
            qFatal("no flag %s", qPrintable(name));
        *field = true;
    }
}

// Facts and actions spelt as the words of their set fields, so a table reads as prose.
ResumeFacts facts(const QStringList& set) {
    // Flags that are not named keep the defaults of ResumeFacts. The map holds pointers into this
    // local, which is sound because setFlags is done with them before the struct is returned by
    // value.
    ResumeFacts f;
    setFlags(set, {{"read", &f.birdsRead},
                   {"reading", &f.readRunning},
                   {"readFailed", &f.readFailed},
                   {"birdPending", &f.birdPending},
                   {"birdInTable", &f.birdInTable},
                   {"birdGone", &f.birdGone},
                   {"folderPending", &f.folderPending},
                   {"folderThere", &f.folderThere},
                   {"folderRefused", &f.folderRefused},
                   {"refreshingSaved", &f.refreshingSaved},
                   {"refreshing", &f.refreshing}});
    return f;
}

// The state is an argument of its own because it is an enum with one value, while the other fields
// are flags that can be set together, as in the first row of resumeSteps.
ResumeActions actions(ResumeState state, const QStringList& set) {
    ResumeActions a;
    a.state = state;
    setFlags(set, {{"readBirds", &a.readBirds},
                   {"placeBird", &a.placeBird},
                   {"birdGone", &a.birdGone},
                   {"useFolder", &a.useFolder},
                   {"retryLater", &a.retryLater},
                   {"startRefreshing", &a.startRefreshing}});
    return a;
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order of their
// declaration. A table and its test are paired by name alone, so renaming one without the other
// leaves the test without its rows.
class EngineTest : public QObject {
    Q_OBJECT

private slots:
    // The waits after failures in a row double from the first up to the cap; a success starts
    // them again. The countdown's cap is its interval; a yoked box's is a quarter of an hour.
    void backoffDoubles_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("cap");
        QTest::addColumn<QString>("events"); // f: a failure, s: a success
        QTest::addColumn<QList<int>>("waits");
        // Five doublings from 15 would give 480, so the sixth wait is held at 300 and stays there.
        QTest::newRow("the countdown, 5 min")
            << 15 << 300 << "fffffff" << QList<int>{15, 30, 60, 120, 240, 300, 300};
        QTest::newRow("a success starts again")
            << 15 << 300 << "ffsff" << QList<int>{15, 30, 15, 30};
        // The cap does not shorten the first wait: with a first wait of 15 and a cap of 10 the
        // answers are 15, then 10 and 10. It applies from the second failure on.
        QTest::newRow("an interval shorter than the first wait")
            << 15 << 10 << "fff" << QList<int>{15, 10, 10};
        // The first and last waits come from YokeFollower, but the expected list is written out.
        // Changing either constant therefore fails this row: 60 doubles to 480, and the next step,
        // 960, is held at 900.
        QTest::newRow("a yoked set")
            << int(YokeFollower::firstRetrySeconds) << int(YokeFollower::lastRetrySeconds)
            << "ffffff" << QList<int>{60, 120, 240, 480, 900, 900};
        // With both numbers zero the wait is lifted to one second, so a caller cannot end up
        // retrying without a pause.
        QTest::newRow("never below a second") << 0 << 0 << "ff" << QList<int>{1, 1};
    }
    void backoffDoubles() {
        QFETCH(int, first);
        QFETCH(int, cap);
        QFETCH(QString, events);
        QFETCH(QList<int>, waits);
        // One Backoff goes through the whole string of events, since its answer depends on the
        // failures before. For "ffsff" the waits are 15 and 30, the success resets, and they are
        // 15 and 30 again.
        Backoff b(first);
        QList<int> got;
        for (const QChar e : events) {
            if (e == 's') {
                b.reset();
                QVERIFY(!b.waiting());
            } else {
                // failed() both records the failure and returns the wait in seconds. The cap is
                // handed over at each call and not kept from the constructor.
                got.append(b.failed(cap));
                QVERIFY(b.waiting());
            }
        }
        QCOMPARE(got, waits);
    }

    void resumeSteps_data() {
        QTest::addColumn<ResumeFacts>("facts");
        QTest::addColumn<ResumeActions>("expected");
        using S = ResumeState;
        // Both actions come in the same step: the folder is taken at once and does not wait for
        // the database. The state still names the database, which comes first in the order of what
        // is waited for.
        QTest::newRow("at start: read the birds, take the folder")
            << facts({"birdPending", "folderPending", "folderThere", "refreshingSaved"})
            << actions(S::WaitingForDatabase, {"readBirds", "useFolder"});
        QTest::newRow("a read under way is not started again")
            << facts({"reading", "birdPending"}) << actions(S::WaitingForDatabase, {});
        // A failed read asks for a later retry and not for another read in the same step, which
        // would turn a server that is down into a tight loop.
        QTest::newRow("the server is not up: retried, never asked")
            << facts({"readFailed", "birdPending"})
            << actions(S::WaitingForDatabase, {"retryLater"});
        // folderThere is not set here, so both the database and the folder are missing. A single
        // retryLater covers the two.
        QTest::newRow("the folder is missing meanwhile: looked for too")
            << facts({"readFailed", "folderPending"})
            << actions(S::WaitingForDatabase, {"retryLater"});
        QTest::newRow("birds read: the saved bird is placed")
            << facts({"read", "birdPending", "birdInTable"})
            << actions(S::WaitingForBird, {"placeBird"});
        // That the bird is gone can be concluded only once the birds have been read. Without
        // "read" the same pending bird means waiting for the database, as in the rows above.
        QTest::newRow("the saved bird is gone")
            << facts({"read", "birdPending"}) << actions(S::WaitingForBird, {"birdGone"});
        QTest::newRow("a drive mounted late")
            << facts({"read", "folderPending"}) << actions(S::WaitingForFolder, {"retryLater"});
        QTest::newRow("the drive is there now") << facts({"read", "folderPending", "folderThere"})
                                                << actions(S::WaitingForFolder, {"useFolder"});
        // The folder exists, but folderRefused outweighs folderThere: it is not used, and the
        // resume stays in the waiting state instead of failing.
        QTest::newRow("the folder is another instance's: tried again later")
            << facts({"read", "folderPending", "folderThere", "folderRefused"})
            << actions(S::WaitingForFolder, {"retryLater"});
        QTest::newRow("restored, refreshing saved: it starts")
            << facts({"read", "refreshingSaved"}) << actions(S::Restored, {"startRefreshing"});
        // The refreshing flag makes the last step repeatable: a further call in the restored state
        // does not start refreshing a second time.
        QTest::newRow("restored, refreshing already on")
            << facts({"read", "refreshingSaved", "refreshing"}) << actions(S::Restored, {});
        QTest::newRow("restored, not refreshing") << facts({"read"}) << actions(S::Restored, {});
        // Here birdGone is a fact kept from an earlier step, and the bird is no longer pending. It
        // must outlast that step, or the saved refreshing would start with no bird restored.
        QTest::newRow("the bird was gone: refreshing is not started")
            << facts({"read", "birdGone", "refreshingSaved"}) << actions(S::BirdGone, {});
    }
    void resumeSteps() {
        // This local hides the helper function of the same name inside the test, which is fine as
        // the helper is used by the table and not here.
        QFETCH(ResumeFacts, facts);
        QFETCH(ResumeActions, expected);
        const ResumeActions got = resumeStep(facts);
        // The states are compared first, as numbers, so that a failure prints both values. The
        // comparison of the whole struct after it can say only that something differs.
        QCOMPARE(int(got.state), int(expected.state));
        QVERIFY(got == expected);
    }

    // A resume taken step by step, each action changing the facts as the engine does, ends
    // restored from any start, and never loops.
    void resumeRunsToItsEnd_data() {
        QTest::addColumn<bool>("birdInTable");
        QTest::addColumn<int>("expected");
        QTest::newRow("bird there") << true << int(ResumeState::Restored);
        QTest::newRow("bird gone") << false << int(ResumeState::BirdGone);
    }
    void resumeRunsToItsEnd() {
        QFETCH(bool, birdInTable);
        QFETCH(int, expected);
        // With the bird in the table the run takes three steps: the first reads the birds and
        // takes the folder, the second places the bird, and the third is restored and starts
        // refreshing. Without it, the second reports the bird gone and the third ends in BirdGone.
        ResumeFacts f = facts({"birdPending", "folderPending", "folderThere", "refreshingSaved"});
        f.birdInTable = birdInTable;
        bool started = false;
        // The bound turns a resume that goes round in circles into a failed test instead of one
        // that hangs. Three steps are enough for both rows.
        for (int step = 0; step < 10; ++step) {
            const ResumeActions a = resumeStep(f);
            if (a.readBirds)
                f.birdsRead = true; // the read's answer
            // Either answer settles the pending bird. If a missing bird stayed pending, the next
            // step would report it gone once more and the end would not be reached.
            if (a.placeBird || a.birdGone)
                f.birdPending = false;
            // The fact is only ever added to, since the action is given in one step and the
            // following steps still have to know of it.
            f.birdGone = f.birdGone || a.birdGone;
            if (a.useFolder)
                f.folderPending = false;
            if (a.startRefreshing) {
                started = true;
                f.refreshing = true;
            }
            if (a.state == ResumeState::Restored || a.state == ResumeState::BirdGone) {
                QCOMPARE(int(a.state), expected);
                // Refreshing must have started, or be asked for by the next step, exactly when the
                // bird was found. A saved refreshing flag is thus not enough when the bird is
                // gone.
                QCOMPARE(started || resumeStep(f).startRefreshing, birdInTable);
                return;
            }
        }
        QFAIL("the resume never ended");
    }

    // A file of the program's own on Windows: owned by the user, and writable by no other
    // account but the system's. Entries as "allow|deny SID MASK [inherit]".
    void windowsAccess_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QStringList>("entries"); // "-" alone: no access list at all
        QTest::addColumn<QString>("problem");
        // The two accounts differ in their last number alone, so a check that compared only the
        // front of the identifiers would mistake one for the other.
        const QString me = "S-1-5-21-1-2-3-1001", other = "S-1-5-21-1-2-3-1002";
        const QString full = "0x1f01ff", read = "0x120089";
        QTest::newRow("the user's alone, as the program makes them")
            << me << QStringList{"allow " + me + " " + full} << "";
        QTest::newRow("the system and administrators as well")
            << me
            << QStringList{"allow " + me + " " + full, "allow S-1-5-18 " + full,
                           "allow S-1-5-32-544 " + full}
            << "";
        // Rights to read given to others are no problem; what counts is an entry that lets them
        // change the file.
        QTest::newRow("others may read")
            << me << QStringList{"allow " + me + " " + full, "allow S-1-5-32-545 " + read} << "";
        // Files made by an elevated process can belong to the Administrators group and not to the
        // user, so that owner is accepted too.
        QTest::newRow("made by an elevated administrator")
            << "S-1-5-32-544" << QStringList{"allow " + me + " " + full} << "";
        // This file has two faults, a foreign owner and a foreign account with full rights. The
        // owner is the one reported, which fixes the order of the checks.
        QTest::newRow("planted by another account")
            << other << QStringList{"allow " + other + " " + full} << "owned by " + other;
        QTest::newRow("Everyone may change it")
            << me << QStringList{"allow " + me + " " + full, "allow S-1-1-0 0x00000002"}
            << "writable by S-1-1-0 (Everyone)";
        // The right to delete counts as writing, although the entry gives no right to change the
        // contents: whoever can delete a file can put another in its place.
        QTest::newRow("another account may delete it")
            << me << QStringList{"allow " + other + " 0x00010000"} << "writable by " + other;
        QTest::newRow("generic write for users")
            << me << QStringList{"allow S-1-5-32-545 0x40000000"}
            << "writable by S-1-5-32-545 (Users)";
        // On Windows a file without an access list is open to everyone, while an empty list grants
        // nothing. The "-" keeps these two cases apart in the table.
        QTest::newRow("no access list: everyone may")
            << me << QStringList{"-"} << "writable by everyone";
        // An inherit-only entry does not apply to the object that carries it, so even full rights
        // in it are passed over.
        QTest::newRow("an entry only for what is made inside")
            << me << QStringList{"allow S-1-3-0 " + full + " inherit"} << "";
        QTest::newRow("a denial grants nothing") << me << QStringList{"deny S-1-1-0 " + full} << "";
        // An owner that could not be found out is a problem in itself. The list is present but
        // empty here, so the answer can come only from the owner.
        QTest::newRow("no owner told") << "" << QStringList{} << "owned by nobody known";
    }
    void windowsAccess() {
        QFETCH(QString, owner);
        QFETCH(QStringList, entries);
        QFETCH(QString, problem);
        SecurityFacts facts;
        facts.owner = owner;
        facts.hasDacl = entries != QStringList{"-"};
        if (facts.hasDacl)
            for (const QString& e : entries) {
                // The words are the kind, the account, the mask in hexadecimal and, in some rows,
                // "inherit". p.value(3) gives an empty string when the fourth word is missing,
                // where p[3] would be out of range.
                const QStringList p = e.split(' ');
                facts.dacl.append(
                    {p[1], p[0] == "allow", p[2].toUInt(nullptr, 16), p.value(3) == "inherit"});
            }
        // No problem is a nullopt, which is turned into the empty string that the table uses for
        // it.
        QCOMPARE(notOwnProblem(facts, "S-1-5-21-1-2-3-1001").value_or(QString()), problem);
        // In this descriptor O: names the owner, D:P is a list that takes no entries from the
        // parent folder, and the one entry allows the user full access. Without the P, rights
        // inherited from the folder would be added to it.
        QCOMPARE(privateSddl("S-1-5-21-1-2-3-1001"),
                 QString("O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)"));
    }

    // Past a folder's 248 characters, Windows' own calls take a path in its \\?\ form.
    void win32PathForm_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("form");
        const QString deep = QString("\\sub").repeated(50); // 200 characters
        // The short path shows that slashes are turned round at any length, while the prefix
        // depends on the length.
        QTest::newRow("short, forward slashes") << "C:/orn/out1"
                                                << "C:\\orn\\out1";
        // The start is 6 characters, the folders are 200 and the tail is 41, which makes 247: the
        // longest path that keeps its plain form.
        QTest::newRow("247 characters")
            << "C:\\rec" + deep + QString(41, 'a') << "C:\\rec" + deep + QString(41, 'a');
        // One more letter makes 248, the first length that gets the prefix. The two rows together
        // pin the limit to the character.
        QTest::newRow("248 characters")
            << "C:\\rec" + deep + QString(42, 'a') << "\\\\?\\C:\\rec" + deep + QString(42, 'a');
        // For a share the two leading separators are replaced by the UNC prefix and not put after
        // it. The slashes must be turned round as well, since Windows does not convert them in a
        // path with this prefix.
        QTest::newRow("a share's") << "//recorder/rec" + QString(deep + deep).replace('\\', '/')
                                   << "\\\\?\\UNC\\recorder\\rec" + deep + deep;
        QTest::newRow("in that form already") << "\\\\?\\C:\\rec" + deep + "\\x"
                                              << "\\\\?\\C:\\rec" + deep + "\\x";
        // The path is 403 characters long and still comes back unchanged, because the prefixed
        // form needs a full path and a relative one has no drive or share to start from.
        QTest::newRow("relative") << "rec" + deep + deep << "rec" + deep + deep;
    }
    void win32PathForm() {
        QFETCH(QString, path);
        QFETCH(QString, form);
        // The namespace is written out because the slot of the same name hides the function inside
        // this class.
        QCOMPARE(trillmate::win32PathForm(path), form);
    }

    // Where Windows refuses a path in any form, said with its limit.
    void windowsPathLimit_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("problem");
        // This path has 9,006 characters, far past 248, and is still no problem: what is judged is
        // the length of each name and the total for the long form.
        QTest::newRow("long, of short names")
            << "C:\\rec" + QString("\\a_folder").repeated(1000) << "";
        QTest::newRow("a name of 255") << "C:\\rec\\" + QString(255, 'n') << "";
        // The forward slashes show that names are split at either separator. The message quotes
        // the first 40 characters of the name and an ellipsis, so that an overlong name does not
        // flood the line.
        QTest::newRow("a name of 256")
            << "C:/rec/" + QString(256, 'n') + "/x.wav"
            << "a name in its path is longer than the 255 characters that Windows takes: " +
                   QString(40, 'n') + "…";
        // Four thousand folders of 9 characters and the start of 6 make 36,006, past the total,
        // though no single name is too long.
        QTest::newRow("past 32,767") << "C:\\rec" + QString("\\a_folder").repeated(4000)
                                     << "its path is longer than the 32,767 characters that "
                                        "Windows takes";
    }
    void windowsPathLimit() {
        QFETCH(QString, path);
        QFETCH(QString, problem);
        QCOMPARE(trillmate::windowsPathLimit(path).value_or(QString()), problem);
    }

    // Which bout each name gets, and why the others are missing. Bouts as "recnum:name",
    // newest first; `notStaged` the reason per bout, "-" for one that was staged.
    void replacementPlan_data() {
        QTest::addColumn<QStringList>("bouts");
        QTest::addColumn<QStringList>("notStaged");
        QTest::addColumn<QStringList>("copied");
        QTest::addColumn<QStringList>("missing"); // "name: reason"
        QTest::addColumn<QString>("folder");      // how its names compare: "case dots spaces"
        // Placed names come out in the order of the selection, newest first, even though a clash
        // is decided in favour of the oldest.
        QTest::newRow("all placed")
            << QStringList{"3:c.wav", "2:b.wav", "1:a.wav"} << QStringList{"-", "-", "-"}
            << QStringList{"c.wav", "b.wav", "a.wav"} << QStringList{} << "";
        // The list of copied names cannot show which of two equal names was placed. The reason
        // does: recnum 30 is missing because of recnum 20, so the older one holds the name.
        QTest::newRow("a shared name: the oldest is placed")
            << QStringList{"30:same.wav", "20:same.wav", "10:x.wav"} << QStringList{"-", "-", "-"}
            << QStringList{"same.wav", "x.wav"} << QStringList{"same.wav: same name as recnum 20"}
            << "";
        // A bout that could not be staged does not hold its name. Recnum 20 would win by age, but
        // as it failed, recnum 30 is placed and the failure is still reported.
        QTest::newRow("the oldest of a name failed: the newer one is placed")
            << QStringList{"30:same.wav", "20:same.wav"} << QStringList{"-", "cannot be read"}
            << QStringList{"same.wav"} << QStringList{"same.wav: cannot be read"} << "";
        // An empty reason is still a failure, unlike "-". Recnum 2 must therefore show up as
        // missing with an empty text and not as placed.
        QTest::newRow("nothing staged")
            << QStringList{"2:b.wav", "1:a.wav"} << QStringList{"", "reserved name"}
            << QStringList{} << QStringList{"b.wav: ", "a.wav: reserved name"} << "";
        QTest::newRow("names in two cases, where they differ")
            << QStringList{"76:song.wav", "75:Song.wav"} << QStringList{"-", "-"}
            << QStringList{"song.wav", "Song.wav"} << QStringList{} << "";
        // On a folder that folds case the second file would overwrite the first, so the two names
        // count as one and the older bout keeps its own spelling.
        QTest::newRow("names in two cases, where case folds: the older takes it")
            << QStringList{"76:song.wav", "75:Song.wav"} << QStringList{"-", "-"}
            << QStringList{"Song.wav"} << QStringList{"song.wav: same name as recnum 75"} << "case";
        // Folding has to cover the umlaut as well: a comparison that folded ASCII letters alone
        // would take these for two names and place both.
        QTest::newRow("letters past ASCII fold too")
            << QStringList{"9:\u00dcBER.wav", "8:\u00fcber.wav"} << QStringList{"-", "-"}
            << QStringList{"\u00fcber.wav"} << QStringList{"\u00dcBER.wav: same name as recnum 8"}
            << "case";
        QTest::newRow("a trailing dot, where Windows drops it")
            << QStringList{"2:t1.wav.", "1:t1.wav"} << QStringList{"-", "-"}
            << QStringList{"t1.wav"} << QStringList{"t1.wav.: same name as recnum 1"}
            << "case dots spaces";
        // The last character of "t1.wav. " is a space, which this folder keeps, so the dot before
        // it is not trailing and the name stands for itself. "t1.wav.." loses both dots and
        // clashes with the oldest.
        QTest::newRow("trailing dots and spaces, where only dots go")
            << QStringList{"3:t1.wav. ", "2:t1.wav..", "1:t1.wav"} << QStringList{"-", "-", "-"}
            << QStringList{"t1.wav. ", "t1.wav"} << QStringList{"t1.wav..: same name as recnum 1"}
            << "dots";
    }
    void replacementPlan() {
        QFETCH(QStringList, bouts);
        QFETCH(QStringList, notStaged);
        QFETCH(QStringList, copied);
        QFETCH(QStringList, missing);
        QFETCH(QString, folder);
        // The rule is read from the words in the column, so an empty string means a folder that
        // compares names exactly as they are.
        const NameRule rule{folder.contains("case"), folder.contains("dots"),
                            folder.contains("spaces")};
        QList<SelectedBout> selected;
        QList<std::optional<QString>> why;
        for (qsizetype i = 0; i < bouts.size(); ++i) {
            const QStringList parts = bouts[i].split(':');
            // The index gives each bout a folder of its own, so two bouts can share a file name
            // and still have different sources, as they must for a clash to arise.
            SelectedBout b{"/rec/" + QString::number(i) + "/" + parts[1], parts[0].toLongLong()};
            selected.append(b);
            // nullopt stands for a staged bout, and any text, even an empty one, for the reason it
            // was not staged. The list runs parallel to the selection, index by index.
            why.append(notStaged[i] == "-" ? std::nullopt : std::optional(notStaged[i]));
        }
        const ReplacementPlan plan = planPlacements(selected, why, rule);
        QStringList gotCopied, gotMissing;
        for (const QString& f : plan.copied)
            gotCopied << boutFileName(f);
        for (const MissingBout& m : plan.missing)
            gotMissing << boutFileName(m.source) + ": " + m.reason;
        QCOMPARE(gotCopied, copied);
        QCOMPARE(gotMissing, missing);
    }

    // Only what is still there, and neither a selected bout's own file, nor the lab's
    // read-only file, nor a folder, is deleted.
    void replacementDeletions() {
        // The defaults leave both read-only flags off, so a row names them only where they decide
        // the outcome. For a link, the flag of the target is kept apart from that of the link
        // itself.
        const auto fact = [](EntryFacts::Kind kind, const QString& identity, bool readOnly = false,
                             bool targetReadOnly = false) {
            EntryFacts f;
            f.kind = kind;
            f.identity = identity;
            f.readOnly = readOnly;
            f.targetReadOnly = targetReadOnly;
            return f;
        };
        using K = EntryFacts::Kind;
        // The part after the colon differs for each entry, so an identity matches only where it is
        // meant to. "gone.wav" is left out on purpose: looking it up gives default facts, which
        // stand for a file that is no longer there.
        const QMap<QString, EntryFacts> folder{{"old.wav", fact(K::File, "1:1")},
                                               {"source-link.wav", fact(K::Link, "1:9")},
                                               {"kept.wav", fact(K::File, "1:2", true)},
                                               {"kept-link.wav", fact(K::Link, "1:3", false, true)},
                                               {"sub", fact(K::Folder, "1:4")},
                                               {"other-link.wav", fact(K::Link, "1:5")}};
        const QStringList listed{"old.wav",       "gone.wav", "source-link.wav", "kept.wav",
                                 "kept-link.wav", "sub",      "other-link.wav"};
        // The set names the identity of a selected bout's file. source-link.wav leads to it and is
        // spared, although its name tells nothing of that; other-link.wav has another identity and
        // a writable target, so it goes.
        QCOMPARE(planDeletions(listed, [&](const QString& n) { return folder.value(n); }, {"1:9"}),
                 QStringList({"old.wav", "other-link.wav"}));
    }

    // What a recovery reads from the marker is what the update wrote there, in each phase; a
    // marker cut short still tells what was asked.
    void markerRoundTrip() {
        using namespace update_marker;
        const UpdateMarker m{
            "b1",
            500,
            3000,
            Trigger::Timer,
            QDateTime(QDate(2026, 12, 17), QTime(14, 5, 0), Qt::OffsetFromUTC, 3600),
            "id-1"};
        // Without a list of replacements the marker is written for the staging phase; with one, as
        // further down, for the replacing phase.
        const MarkerContents staging = parseMarker(markerText(m, nullptr));
        QCOMPARE(staging.phase, phaseStaging);
        QCOMPARE(staging.marker.birdId, m.birdId);
        QCOMPARE(staging.marker.maxDuration, m.maxDuration);
        QCOMPARE(int(staging.marker.trigger), int(m.trigger));
        // QDateTime compares moments in time, so this holds if the instant survives, whatever way
        // the offset is written.
        QCOMPARE(staging.marker.started, m.started);
        QCOMPARE(staging.marker.id, m.id);

        Replacing r;
        // The second name carries a percent sign with a digit and a backslash. It would come back
        // changed if the text were built by filling in placeholders or if the backslash were not
        // escaped.
        r.deletions = {"old.wav", "x%1\\y.wav"};
        r.placements = {{".trillmate-stage-AbCdE1", "new.wav"}};
        r.selected = 3;
        r.result.copied = {"C:\\rec\\new.wav"};
        r.result.localOf = {{"C:\\rec\\new.wav", "/mnt/rec/new.wav"}};
        // The division is between integers and gives 8,796,093,022,208, which does not fit in 32
        // bits. A size cut down to an int on the way would be noticed here.
        r.result.factsOf = {{"C:\\rec\\new.wav", {9007199254740993 / 1024, 2546}}};
        // The three entries cover a plain reason, one with both texts empty, which must not be
        // dropped, and one with its flag set, which must come back set.
        r.result.missing = {{"/rec/gone.wav", "no such file: /rec/gone.wav"},
                            {"", ""},
                            {"/rec/b/same.wav", "same name as recnum 7", true}};
        const QByteArray text = markerText(m, &r);
        const MarkerContents replacing = parseMarker(text);
        QCOMPARE(replacing.phase, phaseReplacing);
        QCOMPARE(replacing.replacing.deletions, r.deletions);
        QVERIFY(replacing.replacing.placements == r.placements);
        QCOMPARE(replacing.replacing.selected, 3);
        QCOMPARE(replacing.replacing.result.copied, r.result.copied);
        QCOMPARE(replacing.replacing.result.localOf, r.result.localOf);
        QVERIFY(replacing.replacing.result.factsOf == r.result.factsOf);
        QVERIFY(replacing.replacing.result.missing == r.result.missing);

        // Half the text yields no phase and no placements. A recovery thus cannot take the part of
        // a list that happened to be written for the whole of it.
        const MarkerContents cut = parseMarker(text.left(text.size() / 2));
        QVERIFY(cut.phase.isEmpty());
        QVERIFY(cut.replacing.placements.isEmpty());

        UpdateReport done;
        done.outcome = UpdateReport::Outcome::Replaced;
        done.finished = m.started.addSecs(2);
        done.selected = 3;
        done.copied = r.result.copied;
        done.factsOf = r.result.factsOf;
        done.deleted = {"old.wav"};
        done.held = {"held.wav"};
        done.dbHost = "db2:3306";
        const MarkerContents finished = parseMarker(doneMarkerText(m, done));
        QCOMPARE(finished.phase, phaseDone);
        // The report is read from the whole parsed marker and not from the fields used for the
        // other phases, so the test goes through doneMarkerText, parseMarker and recordedReport in
        // turn.
        const UpdateReport back = recordedReport(finished.whole);
        QCOMPARE(int(back.outcome), int(done.outcome));
        QCOMPARE(back.finished, done.finished);
        QCOMPARE(back.copied, done.copied);
        QCOMPARE(back.deleted, done.deleted);
        QCOMPARE(back.held, done.held);
        QCOMPARE(back.dbHost, done.dbHost);
        QVERIFY(back.factsOf == done.factsOf);
    }

    // A connect the system refused or that timed out, named by host and port in words.
    void unreachableWords_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("tookMs");
        QTest::addColumn<QString>("words");
        QTest::newRow("refused at once") << "Can't connect to server on '127.0.0.1' (115)"
                                         << "localhost" << qint64(3)
                                         << "Can't connect to the database server 127.0.0.1 on "
                                            "port 3306: connection refused (no database server "
                                            "listens on that port)";
        // The error number is the same 115 as above, so the time taken decides: 3 ms is a refusal,
        // 10,000 ms a timeout. The port 3307 is found by looking up db2 in the list of hosts.
        QTest::newRow("unanswered") << "Can't connect to server on 'db2' (115)"
                                    << "db1,db2:3307" << qint64(10000)
                                    << "Can't connect to the database server db2 on port 3307: "
                                       "timed out (nothing answered: the PC is off, or a "
                                       "firewall drops the port)";
        QTest::newRow("Windows' refusal") << "Can't connect to server on 'db' (10061)"
                                          << "db" << qint64(3)
                                          << "Can't connect to the database server db on port "
                                             "3306: connection refused (no database server "
                                             "listens on that port)";
        // A quick failure is not enough to be called a refusal: a text that does not speak of
        // connecting passes through unchanged.
        QTest::newRow("another text stays") << "Unknown database 'orn'"
                                            << "db" << qint64(3) << "Unknown database 'orn'";
    }
    void unreachableWords() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(qint64, tookMs);
        QFETCH(QString, words);
        ConnectionSettings s;
        s.host = host;
        // This is the port for hosts that have none of their own in the list.
        s.port = 3306;
        QCOMPARE(unreachableText(text, s, tookMs), words);
    }

    // The service manager's status line from the start.
    void serviceStatusLine_data() {
        QTest::addColumn<QString>("holding");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<bool>("stopped"); // by a person, at 23:28
        QTest::addColumn<bool>("retrying");
        QTest::addColumn<QString>("status");
        QTest::newRow("before anything") << ""
                                         << "" << false << false << false << "starting";
        QTest::newRow("refreshing, no update yet")
            << ""
            << "" << true << false << false << "next update 14:35";
        // Only the first line of the result is used, and its double space becomes a single one,
        // since the status has to fit on one line.
        QTest::newRow("a result and the next")
            << ""
            << "14:05:00  10 bouts, 10 copied\nPlayback log not written: x" << true << false
            << false << "14:05:00 10 bouts, 10 copied; next update 14:35";
        // A retry is shown with seconds, because it can be less than a minute away: 14:34:50 and
        // 15 seconds make 14:35:05. A regular update is given to the minute.
        QTest::newRow("a failed timed update, and its retry")
            << ""
            << "14:34:50  failed: not connected: x (trying again in 15 s)" << true << false << true
            << "14:34:50 failed: not connected: x (trying again in 15 s); retry at 14:35:05";
        // What holds the service outweighs both the last result and the next update, although both
        // are known in this row.
        QTest::newRow("what holds it")
            << "not connected: Can't connect to server on '127.0.0.1' (111)"
            << "14:05:00  10 bouts, 10 copied" << true << false << false
            << "not connected: Can't connect to server on '127.0.0.1' (111)";
        // A stop by a person replaces the older result too, so the line does not read as if work
        // were going on.
        QTest::newRow("stopped by a person, after a result")
            << ""
            << "14:05:00  10 bouts, 10 copied" << false << true << false
            << "refreshing stopped by a person at 23:28";
    }
    void serviceStatusLine() {
        QFETCH(QString, holding);
        QFETCH(QString, result);
        QFETCH(bool, refreshing);
        QFETCH(bool, stopped);
        QFETCH(bool, retrying);
        QFETCH(QString, status);
        // The due time depends on the row: with seconds for a retry, on the full minute otherwise.
        // An invalid QDateTime further down says that nobody stopped the refreshing.
        const QDateTime due(QDate(2026, 12, 17), retrying ? QTime(14, 35, 5) : QTime(14, 35));
        QCOMPARE(
            serviceStatus(holding, result, refreshing, due,
                          stopped ? QDateTime(QDate(2026, 12, 17), QTime(23, 28)) : QDateTime(),
                          retrying),
            status);
    }

    // Under the journal, which stamps each line, a result line loses its own time; elsewhere
    // it keeps it.
    void serviceResultLines_data() {
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QString>("line");
        QTest::newRow("journal") << "14:05:31  10 bouts, 10 copied" << true
                                 << "10 bouts, 10 copied";
        // The time itself contains a space here, so the cut cannot be made at the first one; the
        // double space marks where the result begins.
        QTest::newRow("journal, a 12-hour clock") << "2:05:31 PM  failed: x" << true << "failed: x";
        QTest::newRow("a terminal")
            << "14:05:31  10 bouts, 10 copied" << false << "14:05:31  10 bouts, 10 copied";
        // A double space alone is not enough for a cut either. What stands before it must be a
        // time, or "works again" would be lost.
        QTest::newRow("no time in front")
            << "works again  after 3" << true << "works again  after 3";
    }
    void serviceResultLines() {
        QFETCH(QString, result);
        QFETCH(bool, journal);
        QFETCH(QString, line);
        QCOMPARE(serviceResultLine(result, journal), line);
    }

    // --check's verdict from what it knows, as a monitoring plugin reads it.
    void checkVerdicts_data() {
        QTest::addColumn<CheckFacts>("facts");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        const QDateTime now(QDate(2026, 12, 17), QTime(14, 30));
        // This is the healthy state from which the later cases are derived. The last update
        // finished 120 s ago; the limits in the line follow from the interval of 5 minutes: 2 × 5
        // min = 600 s, and 5 min more = 900 s.
        CheckFacts running;
        running.name = "box1";
        running.session = Session{};
        running.session->birdId = "b101";
        running.session->interval = 5;
        running.session->refreshing = true;
        running.running = true;
        running.now = now;
        running.started = now.addSecs(-3600);
        running.lastFinished = now.addSecs(-120);
        running.result = "14:28:00  10 bouts,\n10 copied";
        running.nextDue = now.addSecs(180);
        running.copied = 10;
        using V = CheckVerdict;
        // The line break and the double space in the result are both folded to single spaces, as a
        // monitoring plugin's answer has to stay on one line. The part after the bar is its
        // performance data.
        QTest::newRow("fresh") << running << int(V::Ok)
                               << "OK box1 b101: 14:28:00 10 bouts, 10 copied; next 14:33 | "
                                  "age=120s;600;900 copied=10 missing=0 warnings=0";
        // Most cases start again from a copy of the healthy state, but some go on changing the one
        // before. Their order matters, so moving a row can change its facts.
        CheckFacts f = running;
        f.known = false;
        QTest::newRow("no such profile")
            << f << int(V::Unknown)
            << "UNKNOWN box1: no such profile in " + QDir::toNativeSeparators("/state");
        // Resetting the optional means a session that could not be read, which is unknown and not
        // critical: nothing can be said about updates without it.
        f = running;
        f.session.reset();
        f.sessionError = "Permission denied";
        QTest::newRow("session unreadable")
            << f << int(V::Unknown)
            << "UNKNOWN box1: its session cannot be read (Permission denied)";
        f = running;
        // Not refreshing is a valid wish and no fault, so the verdict is OK and the line has
        // neither a bird nor performance data.
        f.session->refreshing = false;
        QTest::newRow("not refreshing") << f << int(V::Ok) << "OK box1: not refreshing";
        f.session->stoppedBy = "person";
        f.session->stoppedAt = now.addSecs(-25 * 60);
        QTest::newRow("stopped by a person")
            << f << int(V::Ok) << "OK box1: stopped by a person at 14:05";
        // The time of the stop is still 14:05 from the row above, 25 minutes ago. Who stopped it
        // makes the difference: a person's stop is OK, a save's stop is a warning.
        f.session->stoppedBy = "saved";
        QTest::newRow("switched off by a save, lately")
            << f << int(V::Warning)
            << "WARNING box1: refreshing was switched off at 14:05, not by \"Stop\" or --stop but "
               "by a window that did not resume the session; start it again, or stop it with "
               "trillmate --profile box1 --stop";
        // After two days the same stop no longer warns, so a box that has been left off for long
        // does not raise an alarm for good.
        f.session->stoppedAt = now.addDays(-2);
        QTest::newRow("switched off by a save, long ago")
            << f << int(V::Ok) << "OK box1: not refreshing";
        f = running;
        f.running = false;
        QTest::newRow("nothing runs it")
            << f << int(V::Critical)
            << "CRITICAL box1 b101: the session says refreshing, but no instance runs the profile";
        f = running;
        // The age is 16 × 60 = 960 s, just past the 900 s allowed. The time in the line is that of
        // the last finish, 14:14.
        f.lastFinished = now.addSecs(-16 * 60);
        QTest::newRow("stale: twice the interval and 5 min")
            << f << int(V::Critical)
            << "CRITICAL box1 b101: no update finished since 14:14 (at most 15 min) | "
               "age=960s;600;900 copied=10 missing=0 warnings=0";
        // An age given by the caller replaces the computed one: 20 min = 1200 s, so the same 960 s
        // are now fine. The 600 in the performance data stays, and being past it does not change
        // the verdict.
        f.maxAgeMinutes = 20;
        QTest::newRow("within the age asked for")
            << f << int(V::Ok)
            << "OK box1 b101: 14:28:00 10 bouts, 10 copied; next 14:33 | age=960s;600;1200 "
               "copied=10 missing=0 warnings=0";
        f = running;
        // With no finished update the age is counted from the start of the program, 20 minutes
        // ago, so an instance that never gets anything done is reported too.
        f.lastFinished = {};
        f.started = now.addSecs(-20 * 60);
        QTest::newRow("none since the start")
            << f << int(V::Critical)
            << "CRITICAL box1 b101: no update finished since 14:10, the start (at most 15 min) | "
               "age=1200s;600;900 copied=10 missing=0 warnings=0";
        // Both a retry and a standing warning are present, and the retry is the one told. Once it
        // is switched off for the next row, the warning comes to light.
        f = running;
        f.retrying = true;
        f.firstWarning = "not connected: x";
        f.warnings = 1;
        f.missing = 2;
        QTest::newRow("retrying before a warning")
            << f << int(V::Warning)
            << "WARNING box1 b101: the last timed update failed, retries are under way | "
               "age=120s;600;900 copied=10 missing=2 warnings=1";
        f.retrying = false;
        QTest::newRow("a standing warning")
            << f << int(V::Warning)
            << "WARNING box1 b101: not connected: x | age=120s;600;900 copied=10 missing=2 "
               "warnings=1";
        // A yoked box is late by the other box's offers, not by its own interval.
        CheckFacts yoked = running;
        yoked.name = "box2";
        yoked.session->birdId = "c7";
        yoked.session->yokedTo = "box1";
        // Three hours without an update of its own would be critical for a box by itself. Here it
        // has to be ignored, as the row after it expects OK.
        yoked.lastFinished = now.addSecs(-3 * 3600);
        yoked.offered = now.addSecs(-20 * 60);
        // The set followed is the one offered, so nothing waits and the performance data says 0 s.
        yoked.followed = yoked.offered;
        QTest::newRow("yoked, followed")
            << yoked << int(V::Ok)
            << "OK box2 c7: yoked to box1, its set of 14:10 placed | waiting=0s;;900 copied=10 "
               "missing=0 warnings=0";
        f = yoked;
        // The wait is counted from the offer that is not placed yet, 20 min = 1200 s, and not from
        // the set followed an hour ago. It is past the 900 s allowed.
        f.followed = now.addSecs(-60 * 60);
        QTest::newRow("yoked, behind by more than 15 min")
            << f << int(V::Critical)
            << "CRITICAL box2 c7: the set that box1 offered at 14:10 is not placed yet (at most 15 "
               "min) | waiting=1200s;;900 copied=10 missing=0 warnings=0";
        // A newer offer, 600 s old, is within the limit, so being behind is not critical and the
        // standing warning is told instead.
        f.offered = now.addSecs(-10 * 60);
        f.firstWarning = "yoked to box1, which has offered nothing since 13:00";
        QTest::newRow("yoked, behind within 15 min, a warning")
            << f << int(V::Warning)
            << "WARNING box2 c7: yoked to box1, which has offered nothing since 13:00 | "
               "waiting=600s;;900 copied=10 missing=0 warnings=0";
        f = yoked;
        f.running = false;
        QTest::newRow("yoked, not running")
            << f << int(V::Critical)
            << "CRITICAL box2 c7: the session says refreshing, but no instance runs the profile";
    }
    void checkVerdicts() {
        QFETCH(CheckFacts, facts);
        QFETCH(int, status);
        QFETCH(QString, line);
        const CheckVerdict v = checkVerdict(facts, "/state");
        // The line is compared before the status, since its text tells more about a wrong verdict
        // than a number does.
        QCOMPARE(v.line, line);
        QCOMPARE(int(v.status), status);
    }

    // Where the settings' folder leads at start-up, in the window and headless alike.
    void startFolder_data() {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<bool>("resuming");
        QTest::addColumn<bool>("sessionNamesFolder");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<StartFolder>("expected");
        using F = StartFolder;
        QTest::newRow("window: opened") << false << false << false << true << false << F::Open;
        // A missing folder is not waited for in a window without a resume, as someone is there to
        // read the error and choose another.
        QTest::newRow("window: a missing one is opened, and its error said")
            << false << false << false << false << false << F::Open;
        // Without a resume a refused folder ends the start; the next row has the same refusal
        // while resuming, and there the window opens all the same.
        QTest::newRow("window: refused ends start-up")
            << false << false << false << true << true << F::Refuse;
        QTest::newRow("window, resuming: refused only holds updates")
            << false << true << true << true << true << F::Open;
        QTest::newRow("window, resuming: a drive mounted late is waited for")
            << false << true << true << false << false << F::Await;
        // The session brings its own folder, so the one from the settings must not get in its way.
        QTest::newRow("headless: the session's own folder")
            << true << true << true << false << false << F::None;
        // The folder is there already and still only awaited: headless, it is taken by the
        // resume's steps and not opened directly at the start.
        QTest::newRow("headless: none saved, the settings' one awaited")
            << true << true << false << true << false << F::Await;
    }
    void startFolder() {
        QFETCH(bool, headless);
        QFETCH(bool, resuming);
        QFETCH(bool, sessionNamesFolder);
        QFETCH(bool, isDir);
        QFETCH(bool, refused);
        QFETCH(StartFolder, expected);
        QCOMPARE(int(startFolderPlan(headless, resuming, sessionNamesFolder, isDir, refused)),
                 int(expected));
    }

    // Back to the first host of a list only when reading from another, and at most every
    // 5 minutes.
    void firstHostReturn_data() {
        QTest::addColumn<QString>("hosts");
        QTest::addColumn<QString>("socket");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<int>("sinceTried");
        QTest::addColumn<bool>("due");
        // This row and the next fix the limit to the second: 300 s since the last try is due, 299
        // s is not.
        QTest::newRow("on the second, 5 minutes on") << "db1,db2"
                                                     << "" << true << "db2:3306" << 300 << true;
        QTest::newRow("on the second, tried lately") << "db1,db2"
                                                     << "" << true << "db2:3306" << 299 << false;
        // The list says "db1" and the connection "db1:3306". The general port has to be added
        // before comparing, or the first host would be taken for another and left again and again.
        QTest::newRow("on the first already") << "db1,db2"
                                              << "" << true << "db1:3306" << 999 << false;
        QTest::newRow("the first with its own port") << "db1:3307,db2"
                                                     << "" << true << "db1:3307" << 999 << false;
        QTest::newRow("one host") << "db2"
                                  << "" << true << "db2:3306" << 999 << false;
        QTest::newRow("not connected") << "db1,db2"
                                       << "" << false << "" << 999 << false;
        // With a socket the list of hosts plays no part, so there is no first host to go back to,
        // whatever name is in use.
        QTest::newRow("over a socket")
            << "db1,db2"
            << "/run/mysqld/mysqld.sock" << true << "db2:3306" << 999 << false;
    }
    void firstHostReturn() {
        QFETCH(QString, hosts);
        QFETCH(QString, socket);
        QFETCH(bool, connected);
        QFETCH(QString, inUse);
        QFETCH(int, sinceTried);
        QFETCH(bool, due);
        ConnectionSettings c;
        c.host = hosts;
        c.port = 3306;
        c.socket = socket;
        // The last two arguments are the present moment and that of the last try, in seconds. Only
        // their difference matters, so any fixed moment larger than the differences will do.
        QCOMPARE(firstHostDue(c, connected, inUse, 10'000, 10'000 - sinceTried), due);
    }

    // What the session file gets while a resume still waits, and after.
    void sessionComposition_data() {
        QTest::addColumn<bool>("resumed");
        QTest::addColumn<bool>("birdPending");
        QTest::addColumn<bool>("folderPending");
        QTest::addColumn<QString>("expected"); // bird, folder, refreshing
        QTest::newRow("no resume: the current state") << false << false << false << "b2 /now 0";
        QTest::newRow("restored: the current state") << true << false << false << "b2 /now 0";
        // Only what is still awaited comes from the saved session: its bird b1, but the folder in
        // use now. Refreshing is kept as saved, so that a restart in the middle of a resume does
        // not lose it.
        QTest::newRow("the bird awaited") << true << true << false << "b1 /now 1";
        // The folder written is the one the resume waits for, handed in as the last argument, and
        // not "/saved" from the saved session.
        QTest::newRow("the folder awaited") << true << false << true << "b2 /awaited 1";
        QTest::newRow("both awaited") << true << true << true << "b1 /awaited 1";
    }
    void sessionComposition() {
        QFETCH(bool, resumed);
        QFETCH(bool, birdPending);
        QFETCH(bool, folderPending);
        QFETCH(QString, expected);
        Session now;
        now.birdId = "b2";
        now.playbackFolder = "/now";
        now.minDuration = 700;
        now.refreshing = false;
        // The saved session differs from the current one in every field the test looks at, so a
        // value taken from the wrong side shows up.
        Session saved = now;
        saved.birdId = "b1";
        saved.playbackFolder = "/saved";
        saved.minDuration = 100;
        saved.refreshing = true;
        const Session s = composeSession(now, resumed ? std::optional(saved) : std::nullopt,
                                         birdPending, folderPending, "/awaited");
        QCOMPARE(QStringLiteral("%1 %2 %3").arg(s.birdId, s.playbackFolder).arg(int(s.refreshing)),
                 expected);
        QCOMPARE(s.minDuration, 700); // the limits are always the current ones
    }

    // The age is looked at again when it changes, and at least once a minute.
    void liveFolderClock_data() {
        QTest::addColumn<qint64>("lived"); // ms since hatching
        QTest::addColumn<qint64>("wait");
        constexpr qint64 day = 86'400'000;
        QTest::newRow("just before a day ends") << 45 * day - 500 << qint64(500);
        // The next change of age is almost a day away, so the limit of a minute applies. A clock
        // that was set, or a PC that slept, is thus noticed soon.
        QTest::newRow("a day just began: a minute") << 45 * day + 1 << qint64(60'000);
        // Before hatching the wait goes one millisecond past the moment, 10,000 + 1. In the first
        // row it ends exactly on the change of day.
        QTest::newRow("hatching in 10 s") << qint64(-10'000) << qint64(10'001);
        QTest::newRow("at the change") << 45 * day << qint64(60'000);
    }
    void liveFolderClock() {
        QFETCH(qint64, lived);
        QFETCH(qint64, wait);
        // In UTC a day has 24 hours throughout, so the multiples of a day in the table fall on
        // changes of age whatever the time zone of the PC running the test.
        const QDateTime hatched = QDateTime(QDate(2026, 1, 1), QTime(7, 30), Qt::UTC);
        const QDateTime now = hatched.addMSecs(lived);
        QCOMPARE(msUntilAgeCheck(hatched, now, ageInDays(hatched, now)), wait);
    }

    // The status line: a warning's text from its table, a part taken as it is, and one event
    // for each change.
    void statusLineEvents() {
        QCOMPARE(warningText(Warning::NotConnected, {"Can't connect"}),
                 "not connected: Can't connect");
        // The first part holds placeholders itself. If the parts were filled in one after the
        // other, the second would land inside the path; they have to go in together.
        QCOMPARE(warningText(Warning::OtherHost, {"/srv/%2%1", "db1"}),
                 "reading from /srv/%2%1: db1 did not answer");
        StatusLine status;
        QStringList heard;
        // Sender and receiver live in the same thread, so the handlers run inside the calls below
        // and the list keeps the order of events.
        connect(&status, &StatusLine::raised, this,
                [&](Warning, const QString& text) { heard << "raised " + text; });
        connect(&status, &StatusLine::cleared, this, [&](Warning) { heard << "cleared"; });
        connect(&status, &StatusLine::resultChanged, this,
                [&](const QString& text, bool) { heard << "result " + text; });
        status.raise(Warning::UnknownSetting, {"a"}, 0);
        // The last argument tells apart several warnings of the same kind: number 1 stands beside
        // number 0 and does not replace it, so both appear in the text at the end.
        status.raise(Warning::UnknownSetting, {"b"}, 1);
        status.raise(Warning::UnknownSetting, {"a"}, 0); // unchanged: nothing to hear
        // raiseIf raises when it is given a text and clears when the text is empty, so a caller
        // can hand over its current state without looking at the one before.
        status.raiseIf(Warning::Recovery, "held");
        status.setResult("10 bouts", false);
        status.setResult("10 bouts", false);
        status.raiseIf(Warning::Recovery, "");
        status.clear(Warning::Closing); // not raised: nothing to clear
        QCOMPARE(heard, QStringList(
                            {"raised a", "raised b", "raised held", "result 10 bouts", "cleared"}));
        // The result comes first and the standing warnings follow, one to a line. The recovery
        // warning has been cleared and leaves no empty line behind.
        QCOMPARE(status.text(), "10 bouts\na\nb");
        QVERIFY(status.has(Warning::UnknownSetting) && !status.has(Warning::Recovery));
    }

    void countdown_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("events"); // t: a tick, T: a tick during an update,
                                             // ok / fail: a timed update's end
        QTest::addColumn<QStringList>("captions");
        // Ticks are counted from 1, and the ends of updates are not counted as ticks.
        QTest::addColumn<QString>("started"); // per tick: 1 when an update started
        const auto repeat = [](const QString& s, int n) {
            QStringList l;
            for (int i = 0; i < n; ++i)
                l << s;
            return l;
        };
        // Interval 1: "1" at ticks 1-59, "0" at tick 60, and tick 61 is due.
        const QStringList first60 = repeat("1", 59) + QStringList{"0"};
        // The captions after the first sixty belong to tick 61, empty because an update starts, to
        // its end, which shows the full minute again, and to the tick after it.
        QTest::newRow("due after interval × 60 ticks, then counting again")
            << 1 << repeat("t", 61).join(' ') + " ok t" << first60 + QStringList{"", "1", "1"}
            << "61";
        // The end of the failed update shows "15s" itself, so fourteen ticks go from "14s" to "1s"
        // and the fifteenth starts the retry: 61 + 15 = 76.
        QTest::newRow("a failure waits 15 s, then retries")
            << 1 << repeat("t", 61).join(' ') + " fail " + repeat("t", 15).join(' ')
            << first60 + QStringList{"",   "15s", "14s", "13s", "12s", "11s", "10s", "9s", "8s",
                                     "7s", "6s",  "5s",  "4s",  "3s",  "2s",  "1s",  ""}
            << "61,76";
        // Ticks 61 and 62 fall into a running update, so the caption stays at "0" and the start is
        // held over, not lost. Tick 63 is the first free one.
        QTest::newRow("due during an update: started at the first tick after it")
            << 1 << repeat("t", 60).join(' ') + " T T t" << first60 + QStringList{"0", "0", ""}
            << "63";
        // The retry is due at the fifteenth tick after the failure, but the update still running
        // holds it at "1s" for two ticks. The first free tick is 61 + 16 + 1 = 78.
        QTest::newRow("a retry due during an update waits for its end")
            << 1 << repeat("t", 61).join(' ') + " fail " + repeat("T", 16).join(' ') + " t"
            << first60 + QStringList{"",   "15s", "14s", "13s", "12s", "11s", "10s",
                                     "9s", "8s",  "7s",  "6s",  "5s",  "4s",  "3s",
                                     "2s", "1s",  "1s",  "1s",  ""}
            << "61,78";
    }
    // The countdown's words and when it starts an update, tick by tick.
    void countdown() {
        QFETCH(int, interval);
        QFETCH(QString, events);
        QFETCH(QStringList, captions);
        QFETCH(QString, started);
        RefreshCountdown c;
        QStringList shown;
        QStringList starts;
        int tick = 0;
        for (const QString& e : events.split(' ')) {
            if (e == "ok" || e == "fail") {
                // The end of an update returns the caption to show at once, so the display does
                // not have to wait for the next tick.
                shown << c.timedUpdateEnded(e == "ok", interval);
                continue;
            }
            ++tick;
            const RefreshCountdown::Tick t = c.tick(interval, e == "T");
            shown << t.caption;
            if (t.startUpdate)
                starts << QString::number(tick);
        }
        QCOMPARE(shown, captions);
        QCOMPARE(starts.join(','), started);
    }

    // Each further failure doubles the wait, up to the interval; "Stop" ends the retries, and
    // an update by hand that works while one is due returns to the interval.
    void retryWaits() {
        RefreshCountdown c;
        // The count is set by hand to the last tick before an update is due, 5 × 60 = 300, which
        // spares the test three hundred calls.
        c.tick_count = 5 * 60;
        QVERIFY(c.tick(5, false).startUpdate);
        QStringList waits;
        for (int failure = 0; failure < 7; ++failure) {
            waits << c.timedUpdateEnded(false, 5);
            // The tick that starts the update ends the loop without being counted inside it, so
            // the count begins at 1. A caption of "15s" then has to mean exactly 15 ticks.
            int ticks = 1;
            while (!c.tick(5, false).startUpdate)
                ++ticks;
            QCOMPARE(QString::number(ticks) + "s", waits.last());
        }
        QCOMPARE(waits, QStringList({"15s", "30s", "60s", "120s", "240s", "300s", "300s"}));
        // A failure is put in again before each of the two ways out, so that there is a retry for
        // them to end.
        c.timedUpdateEnded(false, 5);
        QVERIFY(c.retrying());
        c.finishedElsewhere();
        QVERIFY(!c.retrying());
        QCOMPARE(c.tick_count, 0);
        c.timedUpdateEnded(false, 5);
        c.endRetries();
        QVERIFY(!c.retrying());
        // After the retries are ended the caption is in minutes again and shows the whole
        // interval, not what was left of the wait.
        QCOMPARE(c.tick(5, false).caption, "5");
    }

    // A worker stuck in one job stops the watchdog's keep-alive, though the event loop turns:
    // the service manager then restarts the program. A job that ends lets it go on.
    void stuckWorkerStarvesTheWatchdog() {
#ifdef Q_OS_WIN
        QSKIP("systemd's watchdog is Linux's");
#else
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("notify"));
        // The socket stands in for the service manager. It does not block, so reading from it when
        // empty returns at once, which the loop below needs to come to its end.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // The structure starts out as zeros and at most one byte less than the field is copied, so
        // the path always ends in a zero.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        qputenv("NOTIFY_SOCKET", path);
        // The value is in microseconds, which makes a watchdog period of 100 ms: short enough for
        // several keep-alives to fit into each wait below.
        qputenv("WATCHDOG_USEC", "100000");
        // Reads everything that has arrived and counts the keep-alives in it. As this also empties
        // the socket, a second call tells only of the time since the first.
        const auto keepAlives = [fd] {
            int n = 0;
            char buffer[256];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                n += QByteArray(buffer, int(got)).contains("WATCHDOG=1");
            return n;
        };
        {
            // The braces end the life of the notifier and the worker before the variables are
            // unset and the socket is closed.
            TrainingWorker worker{ConnectionSettings{}};
            ServiceNotifier notifier;
            // The notifier asks this before it feeds the watchdog. A job that has run for 200 ms
            // or more counts as stuck, though the event loop still turns.
            notifier.setHealthy([&] { return worker.busyFor() < 200; });
            // The flag is atomic because the test's thread sets it while the worker's thread reads
            // it.
            std::atomic<bool> release{false};
            worker.post<int>(
                [&](MyConnection&) {
                    while (!release)
                        QThread::msleep(5);
                    return 0;
                },
                [](int) {});
            QTest::qWait(300); // fed until the job has run 200 ms
            // Throws away the keep-alives from the time when the job still counted as healthy, so
            // that the next count starts from nothing.
            keepAlives();
            // This is four watchdog periods, and qWait keeps the event loop running. A silence can
            // therefore come only from the health check and not from timers that had no chance to
            // fire.
            QTest::qWait(400);
            QCOMPARE(keepAlives(), 0);
            // The two waits add up to 700 ms, and asking for 600 leaves room for the job's start.
            // It shows that the whole time is counted as one job.
            QVERIFY(worker.busyFor() >= 600);
            release = true;
            // The job looks at the flag every 5 ms, so its end is not immediate; the macro tries
            // again until the worker is idle. Only then does it make sense to look for new
            // keep-alives.
            QTRY_COMPARE(worker.busyFor(), qint64(0));
            QTest::qWait(200);
            QVERIFY(keepAlives() > 0);
        }
        // The environment belongs to the whole process, so it is put back for whatever runs after
        // this test.
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
        ::close(fd);
#endif
    }
};

// This main function creates a QCoreApplication, which gives the tests an event loop for qWait and
// timers but needs no display. The generated moc code is included after it because the class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(EngineTest)
#include "test_engine.moc"
