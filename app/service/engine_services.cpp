/*
 * Hooks the optional services onto an engine in two stages: alerts and metrics at once, the rest
 * when the engine signals that it is starting. It therefore has to be called before the engine is
 * started.
 */
#include "engine_services.h"

#include "engine/training_engine.h"
#include "service/alerts.h"
#include "service/board_publisher.h"
#include "service/metrics.h"
#include "service/remote_control.h"
#include "service/service_wait.h"

namespace trillmate {

void attachServices(TrainingEngine& engine) {
    const ProgramSettings& c = engine.settings();
    auto* alerts = new Alerts(engine, c.onFailure, c.onRecovery, c.onSuccess);
    engine.hear(alerts, {EngineEvent::Kind::SettingsReloaded},
                [&engine, alerts](const EngineEvent&) {
                    // Passes on the commands as they stand after the reload; the metrics folder is
                    // looked at just once, when attaching.
                    const ProgramSettings& now = engine.settings();
                    alerts->setCommands(now.onFailure, now.onRecovery, now.onSuccess);
                });
    if (!c.metricsDir.isEmpty())
        new MetricsFile(engine, c.metricsDir);
    QObject::connect(&engine, &TrainingEngine::starting, &engine, [&engine](bool headless) {
        new ControlServer(engine, engine.profile());
        // Read at the start, not when attaching, so a reload in between still counts.
        if (const QString board = engine.settings().boardDir; !board.isEmpty())
            new BoardPublisher(engine, board,
                               headless ? QStringLiteral("headless") : QStringLiteral("window"));
        if (!headless)
            new ServiceWaitNotice(engine.profile(), engine.status(), &engine);
    });
}

} // namespace trillmate
