// Times the playback list update's selection against the multiplied ordering it replaced, the
// durations view's query, and the whole update, on one server and table with and without the
// (bird_name, recnum) index.
//   bench_update PORT [REPETITIONS]
#include "bird_records/bout_durations.h"
#include "bird_records/database.h"
#include "playback/playback_update.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace trillmate;

namespace {

// Runs each measured action many times against one table, first without and then with the
// (bird_name, recnum) index, and prints a median and a 95th percentile for each. The setup adds
// what the comparison needs: a signed copy of recnum and a bird with ten real sound files. The
// measured selections share one query object, so they must run one after another. An action that
// returns the wrong number of rows or files ends the program with its own exit status, because a
// short answer would otherwise pass for a fast one.
struct Stats {
    double median, p95;
};

// Passes the run's number to the action, which can use it to vary the bird. The three warm-up runs
// are not timed, and the timed ones count from 0 again. There must be at least one repetition, as
// both results index into the sorted times. With 300 repetitions the median is element 150 and the
// p95 element 285; with 10 the p95 is element 9, the slowest.
Stats measure(int repetitions, const std::function<void(int)>& run) {
    for (int i = 0; i < 3; ++i)
        run(i); // warm-up
    std::vector<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < repetitions; ++i) {
        t.start();
        run(i);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))]};
}

// Ends the program with status 1 on a failed statement, so no timing is taken on a half-prepared
// table.
void sql(QSqlDatabase& db, const QString& statement) {
    QSqlQuery q(db);
    if (!q.exec(statement)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(statement), qPrintable(q.lastError().text()));
        std::exit(1);
    }
}

// Gives the first column of the first row as text, or a null string when no row comes back, which
// includes a failed statement. Comparisons with "0" therefore see a failure as different from
// zero.
QString scalar(QSqlDatabase& db, const QString& statement) {
    QSqlQuery q(db);
    q.exec(statement);
    return q.next() ? q.value(0).toString() : QString();
}

void explain(QSqlDatabase& db, const QString& statement) {
    QSqlQuery q(db);
    q.exec("EXPLAIN " + statement);
    while (q.next())
        std::printf("    EXPLAIN: type=%s key=%s rows=%s extra=%s\n",
                    qPrintable(q.value("type").toString()), qPrintable(q.value("key").toString()),
                    qPrintable(q.value("rows").toString()),
                    qPrintable(q.value("Extra").toString()));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_update PORT [REPETITIONS]\n");
        return 2;
    }
    const int port = QString(argv[1]).toInt();
    const int reps = argc > 2 ? QString(argv[2]).toInt() : 300;

    ConnectionSettings cs;
    cs.host = "127.0.0.1";
    cs.port = port;
    cs.password = qEnvironmentVariable("MYSQL_PWD");
    cs.readTimeout = cs.writeTimeout = 3600; // filling and indexing take minutes
    MyConnection connection;
    connection.setSettings(cs);
    connection.open();
    QSqlDatabase db = connection.database();

    // Counted before this run touches its own bird, so the header shows the table as it was found.
    const QString rows = scalar(db, "SELECT COUNT(*) FROM bouts");
    const QString birds = scalar(db, "SELECT COUNT(DISTINCT bird_name) FROM bouts");
    // The column is added and filled just once; a later run on the same table finds it and skips
    // this slow step.
    if (scalar(db, "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='orn' "
                   "AND TABLE_NAME='bouts' AND COLUMN_NAME='recnum_signed'") == "0") {
        sql(db, "ALTER TABLE bouts ADD COLUMN recnum_signed BIGINT NOT NULL DEFAULT 0");
        sql(db, "UPDATE bouts SET recnum_signed = recnum");
    }

    // Ten 0.5 MB sound files for one extra bird, the newest bouts of the table.
    QTemporaryDir dir;
    const QString sounds = dir.filePath("sounds"), playback = dir.filePath("playback");
    QDir().mkpath(sounds);
    QDir().mkpath(playback);
    // Rows from an earlier run name files in a temporary folder of that run, so they go before new
    // ones are added.
    sql(db, "DELETE FROM bouts WHERE bird_name = 'bench-bird'");
    for (int i = 0; i < 10; ++i) {
        const QString path = QString("%1/bench%2.wav").arg(sounds).arg(i);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(512 * 1024, char(i)));
        sql(db, QString("INSERT INTO bouts (bird_name, bout_duration, file, recnum_signed) "
                        "VALUES ('bench-bird', 1500, '%1', 0)")
                    .arg(path));
    }
    // The INSERT leaves recnum to the server, so the signed copy can be set only after the rows
    // exist.
    sql(db, "UPDATE bouts SET recnum_signed = recnum WHERE bird_name = 'bench-bird'");
    // Empty files that give the first whole update something to delete as well.
    for (int i = 0; i < 10; ++i)
        QFile(QString("%1/old%2.wav").arg(playback).arg(i)).open(QIODevice::WriteOnly);

    MyQuery query(&connection);
    // Cycles through bird00 to bird29, so 7 and 37 both give bird07. Each of these birds needs at
    // least ten bouts in the duration range and 2,000 for the durations view.
    auto birdOf = [](int i) { return QString("bird%1").arg(i % 30, 2, 10, QChar('0')); };
    // The server cannot read the order of a computed expression from an index, so it has to sort
    // the bird's matching bouts before LIMIT applies.
    const QString multiplied = "SELECT bout_duration, file FROM bouts WHERE bird_name = :bird"
                               " AND bout_duration > 500 AND bout_duration < 4000"
                               " ORDER BY recnum_signed * -1 LIMIT 10";
    auto runMultiplied = [&](int i) {
        // The query still holds the text and bindings of whichever measure ran before, so both are
        // cleared first.
        query.sql().clear();
        query.sql().append(multiplied);
        query.clearBindings();
        query.bindValue(":bird", birdOf(i));
        query.execute();
    };

    std::printf("bouts: %s rows, %s birds; %d repetitions (multiplied ordering: %d)\n\n",
                qPrintable(rows), qPrintable(birds), reps, std::max(10, reps / 10));
    std::printf("%-34s %-44s %10s %10s\n", "schema", "measure", "median ms", "p95 ms");
    // The state is checked before each change, so a run can start with or without the index. It
    // ends with the index in place.
    for (const bool indexed : {false, true}) {
        const bool has = scalar(db, "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE "
                                    "TABLE_SCHEMA='orn' AND TABLE_NAME='bouts' AND "
                                    "INDEX_NAME='bird_recnum'") != "0";
        if (has && !indexed)
            sql(db, "ALTER TABLE bouts DROP INDEX bird_recnum");
        if (!has && indexed)
            sql(db, "ALTER TABLE bouts ADD INDEX bird_recnum (bird_name, recnum)");
        // Refreshes the table's statistics after the index change, since the server chooses its
        // plan from them.
        sql(db, "ANALYZE TABLE bouts");
        const char* schema = indexed ? "primary key + (bird_name, recnum)" : "primary key only";

        const Stats selection = measure(reps, [&](int i) {
            if (selectBoutFiles(query, birdOf(i), 500, 4000).size() != 10)
                std::exit(3);
        });
        // The slower measures run a tenth as often but at least ten times: 300 repetitions give
        // 30, and 50 give 10.
        const Stats product = measure(std::max(10, reps / 10), runMultiplied);
        const Stats early = measure(std::max(10, reps / 10), [&](int) {
            if (selectBoutFiles(query, "early-bird", 500, 4000).size() != 10)
                std::exit(5);
        });
        const Stats durations = measure(reps, [&](int i) {
            if (recentBoutDurations(query, birdOf(i), 2000).size() != 2000)
                std::exit(6);
        });
        FileListing list;
        list.applyFilePath(playback);
        // The empty function takes the place of the pause before copying, so the time is that of
        // the work alone.
        const Stats whole = measure(std::max(10, reps / 5), [&](int) {
            const QStringList files = selectBoutFiles(query, "bench-bird", 500, 4000);
            if (replacePlaybackList(list, files, [] {}).copied.size() != 10)
                std::exit(4);
        });
        std::printf("%-34s %-44s %10.3f %10.3f\n", schema, "selection, ORDER BY recnum DESC",
                    selection.median, selection.p95);
        std::printf("%-34s %-44s %10.3f %10.3f\n", schema, "selection, ORDER BY signed recnum * -1",
                    product.median, product.p95);
        std::printf("%-34s %-44s %9.0fx\n", schema, "ratio (multiplied / program's)",
                    product.median / selection.median);
        std::printf("%-34s %-44s %10.3f %10.3f\n", schema,
                    "whole update (select, delete 10, copy 10 x 0.5 MB)", whole.median, whole.p95);
        std::printf("%-34s %-44s %10.3f %10.3f\n", schema, "selection, bird whose bouts are oldest",
                    early.median, early.p95);
        std::printf("%-34s %-44s %10.3f %10.3f\n", schema, "durations view, a bird's newest 2,000",
                    durations.median, durations.p95);
        // The explained text is run without bindings, so a quoted bird name replaces the
        // placeholder.
        explain(db, boutSelectionStatement(500, 4000).replace(":bird", "'bird07'"));
        explain(db, QString(multiplied).replace(":bird", "'bird07'"));
    }
    std::printf("\n(the update's fixed 200 ms pause before copying is left out of the timings)\n");
    return 0;
}
