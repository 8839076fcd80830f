#pragma once

#include "engine/yoke.h"
#include "playback/playback_update.h"
#include "runtime/session.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace trillmate {

class PathRules;

// Where the next set comes from: the box's own selection from the database, or, for a yoked
// profile, the set that another box placed. The engine asks it at each turn, and never which
// kind it has.
class SetSource {
public:
    virtual ~SetSource() = default;

    // What an update asked for now does: the selection; the placing of a set that another box
    // offered; or nothing, with what to say (empty: say nothing).
    struct Plan {
        enum class Kind { Select, Place, Nothing };
        Kind kind = Kind::Select;
        std::optional<SourceRecord> record;
        QString said;
    };
    virtual Plan plan(Trigger trigger) const = 0;
    // Whether the refresh timer's ticks start updates: a yoked box follows its source instead.
    virtual bool timed() const = 0;
    // The countdown's caption while refreshing: the scheduler's own, or the source's.
    virtual QString caption(const QString& countdown, bool refreshing) const = 0;

    // Reads on from where the standing session stopped.
    virtual void start(const std::optional<Session>& standing) = 0;
    virtual void switched(bool on) = 0;
    // `record` could not be placed now: another update runs.
    virtual void busy() = 0;
    // The request places `record`'s set with its limits, the database not asked.
    virtual void prepare(UpdateRequest& request, const SourceRecord& record) = 0;
    // The update that the last `prepare` made ended (`dropped`: it never began); true when the
    // session must be saved.
    virtual bool placed(const UpdateReport& report) = 0;
    // Any update ended: a newer set that came meanwhile may follow.
    virtual void anyEnded() = 0;
    // What the session file keeps of the source.
    virtual void keep(Session& session) const = 0;

    // The set the next update places, where the source fixes it (a yoked box: the other box's
    // newest, empty before it offered one), with its limits; nothing where the selection
    // chooses it.
    struct NextSet {
        QList<SelectedBout> bouts;
        int minDuration = 0, maxDuration = 0; // 0: the box's own
    };
    virtual std::optional<NextSet> nextSet() const = 0;
    // Why the box's own limits and interval do nothing, for their controls; empty when they do.
    virtual QString limitsNote() const = 0;

    // The other box's follower, for what observers show of it; null for the box's own.
    virtual YokeFollower* follower() const = 0;
    // A set offered by the source, to be placed at once, and a change of `nextSet`; the
    // engine's.
    std::function<void(const SourceRecord&)> onOffer;
    std::function<void()> onChanged;
};

// The box's own selection: the bird's newest bouts within the limits.
std::unique_ptr<SetSource> ownSelection();
// The set that another box placed, as `follower` reads it from that box's log.
std::unique_ptr<SetSource> yokedSource(YokeFollower* follower, const PathRules& paths);

} // namespace trillmate
