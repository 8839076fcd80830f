#pragma once

#include <QString>
#include <optional>

namespace trillmate {

// trillmate --status [--json]: one line (or one JSON object in an array) per profile found
// in the state folder. Only reads; needs no display. Returns the exit status.
int printStatus(bool json);

// trillmate --check --profile NAME [--max-age MINUTES], as a monitoring plugin: one line,
// then 0 OK, 1 WARNING, 2 CRITICAL or 3 UNKNOWN.
int printCheck(const QString& profile, std::optional<int> maxAgeMinutes);

} // namespace trillmate
