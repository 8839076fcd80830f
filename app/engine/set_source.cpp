/*
 * Gives the engine its next set in one of two ways behind one interface. The first leaves the
 * choice to the engine's own selection and keeps no state. The second follows another box: it
 * passes the follower's offers on through onOffer, fills the request in prepare, and tells the
 * follower in placed how that update ended. Between those two calls it holds the record being
 * placed, so each prepare must be followed by the placed of the same update.
 */
#include "set_source.h"

#include "runtime/path_rules.h"
#include "runtime/regional_settings.h"

#include <QTime>
#include <QTimer>
#include <limits>

namespace trillmate {

namespace {

class OwnSelection : public SetSource {
public:
    // An empty Plan has the kind Select, so every trigger leads to the box's own selection.
    Plan plan(Trigger) const override { return {}; }
    bool timed() const override { return true; }
    QString caption(const QString& countdown, bool) const override { return countdown; }
    void start(const std::optional<Session>&) override {}
    void switched(bool) override {}
    void busy() override {}
    void prepare(UpdateRequest&, const SourceRecord&) override {}
    bool placed(const UpdateReport&) override { return false; }
    void anyEnded() override {}
    void keep(Session&) const override {}
    std::optional<NextSet> nextSet() const override { return std::nullopt; }
    QString limitsNote() const override { return QString(); }
    YokeFollower* follower() const override { return nullptr; }
};

class YokedSource : public SetSource {
public:
    YokedSource(YokeFollower* follower, const PathRules& paths)
        : follower_(follower), paths_(paths) {
        // The follower is the context of both connections, as this class is no QObject. The
        // callbacks are looked up at each signal, because the engine sets them after construction.
        offers_ = QObject::connect(follower_, &YokeFollower::due, follower_,
                                   [this](const SourceRecord& r) {
                                       if (onOffer)
                                           onOffer(r);
                                   });
        changes_ = QObject::connect(follower_, &YokeFollower::changed, follower_, [this] {
            if (onChanged)
                onChanged();
        });
    }
    // The connections would last as long as the follower does, and its next signal would then call
    // into a destroyed source.
    ~YokedSource() override {
        QObject::disconnect(offers_);
        QObject::disconnect(changes_);
    }

    Plan plan(Trigger trigger) const override {
        // A yoked box has no selection of its own: a person takes the other box's newest set
        // again; its timer places nothing.
        if (trigger != Trigger::Button)
            return {Plan::Kind::Nothing, std::nullopt, QString()};
        if (const std::optional<SourceRecord>& newest = follower_->newest())
            return {Plan::Kind::Place, *newest, QString()};
        return {Plan::Kind::Nothing, std::nullopt,
                formatTime(QTime::currentTime(), RegionalSettings::system()) +
                    QStringLiteral("  %1 has offered no set yet; nothing was touched")
                        .arg(follower_->source().name)};
    }

    bool timed() const override { return false; }

    QString caption(const QString& countdown, bool refreshing) const override {
        return refreshing ? QStringLiteral("yoked") : countdown;
    }

    void start(const std::optional<Session>& standing) override {
        // Read on from where the last run stopped: a set offered meanwhile is caught up with
        // once, and none older than the one followed last is placed again.
        const bool same = standing && standing->yokedTo == follower_->source().name;
        // An offset counts only in the log it was taken from. Saved offset 4096 of box A is passed
        // on while the profile is yoked to A; once it is yoked to B, reading starts at 0 with no
        // followed time and an end of -1.
        follower_->start(same ? standing->yokeOffset : 0,
                         same ? standing->yokeFollowed : QDateTime(),
                         same ? standing->yokeFollowedEnd : -1);
    }

    void switched(bool on) override { follower_->setFollowing(on); }
    void busy() override { follower_->busy(); } // offered again when this update ends

    void prepare(UpdateRequest& request, const SourceRecord& record) override {
        // Kept until placed(), whose report does not carry the record.
        placing_ = record;
        request.minDuration = record.minDuration;
        request.maxDuration = record.maxDuration;
        request.interval = record.interval;
        request.fixed = yokedBouts(record, paths_);
        request.yokedTo = follower_->source().name;
        request.sourceTime = record.time;
    }

    bool placed(const UpdateReport& report) override {
        // Taking the record out means that one prepare is answered once; an update that placed no
        // offered set finds nothing here and asks for no save.
        const std::optional<SourceRecord> record = std::exchange(placing_, std::nullopt);
        if (!record)
            return false;
        follower_->ended(*record, report.outcome == UpdateReport::Outcome::Replaced);
        return report.outcome != UpdateReport::Outcome::Dropped;
    }

    void anyEnded() override {
        // A newer set that came meanwhile follows at once.
        QTimer::singleShot(0, follower_, &YokeFollower::offerDue);
    }

    void keep(Session& s) const override {
        s.yokedTo = follower_->source().name;
        s.yokeOffset = follower_->offset();
        s.yokeFollowed = follower_->followed();
        // The largest qint64 stands for an end that is not known, and the file gets -1 for it: a
        // valid time with end 5120 keeps 5120, while an invalid time or an unknown end keeps -1.
        const bool endKnown = follower_->followedEnd() != std::numeric_limits<qint64>::max();
        s.yokeFollowedEnd = s.yokeFollowed.isValid() && endKnown ? follower_->followedEnd() : -1;
    }

    std::optional<NextSet> nextSet() const override {
        NextSet next;
        if (const std::optional<SourceRecord>& newest = follower_->newest())
            next = {yokedBouts(*newest, paths_), newest->minDuration, newest->maxDuration};
        // Before the first offer this is a value with an empty list, which differs from the
        // nullopt of a box that selects for itself.
        return next;
    }

    QString limitsNote() const override {
        // A yoked box places the other box's sets: its own limits and interval do nothing.
        return QStringLiteral("Yoked to %1: this box places %1's sets when %1 offers them, so "
                              "this setting has no effect")
            .arg(follower_->source().name);
    }

    YokeFollower* follower() const override { return follower_; }

private:
    YokeFollower* follower_;
    const PathRules& paths_;
    QMetaObject::Connection offers_, changes_;
    std::optional<SourceRecord> placing_; // the record the running update places
};

} // namespace

std::unique_ptr<SetSource> ownSelection() {
    return std::make_unique<OwnSelection>();
}

std::unique_ptr<SetSource> yokedSource(YokeFollower* follower, const PathRules& paths) {
    return std::make_unique<YokedSource>(follower, paths);
}

} // namespace trillmate
