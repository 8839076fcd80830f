/*
 * Refuses every watch with Unsupported, so no descriptor opens and read reports no names.
 */
#include "platform/open_watch.h"

namespace trillmate {

OpenWatch::~OpenWatch() = default;

OpenWatch::Refusal OpenWatch::start(const QString&, QString*) {
    return Refusal::Unsupported;
}

void OpenWatch::stop() {}

void OpenWatch::read(const std::function<void(const QString&)>&) {}

} // namespace trillmate
