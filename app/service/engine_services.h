#pragma once

namespace trillmate {

class TrainingEngine;

// What a running instance hangs on its engine, for the window and --headless alike: the
// [alerts] commands and the metrics file at once, and once the engine starts, the control
// socket and (for a window) the notice of a service that waits for it. Each is the engine's
// child, and hears the engine.
void attachServices(TrainingEngine& engine);

} // namespace trillmate
