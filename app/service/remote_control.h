#pragma once

#include "runtime/command_line.h"
#include "runtime/profile.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QLocalServer;

namespace trillmate {

class TrainingEngine;

// The local socket a running instance listens on: the user's alone.
QString controlSocketName(const Profile& profile);
// Why no socket can be made at that name, if none can.
std::optional<QString> controlSocketProblem(const Profile& profile);

// Listens for --stop, --start and --set while the engine runs its profile, and carries them
// out as the window's controls would.
class ControlServer : public QObject {
    Q_OBJECT
public:
    ControlServer(TrainingEngine& engine, const Profile& profile);
    ~ControlServer() override;
    // Carries one request out; the answer's text, or an error's starting with "error: ".
    QString carryOut(const ControlRequest& r);

private:
    TrainingEngine& engine_;
    QLocalServer* server_;
};

// trillmate --profile NAME --stop | --start | --set KEY=VALUE…: a running instance follows at
// once; otherwise the saved session changes, for the next start. Returns the exit status.
int runControl(const Profile& profile, const ControlRequest& request);

} // namespace trillmate
