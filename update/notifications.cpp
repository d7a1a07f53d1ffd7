/*
 * Maps each connection outcome to its enumerator's name for output and logs, by a linear search of
 * a fixed five-entry table that pairs each outcome with its name.
 */
#include "update/notifications.h"

#include <algorithm>
#include <iterator>

namespace {

struct NamedOutcome {
    ConnectOutcome outcome;
    const char* name;
};

constexpr NamedOutcome kOutcomeNames[] = {
    {CONNECT_NONE, "CONNECT_NONE"},
    {CONNECT_FAILED, "CONNECT_FAILED"},
    {CONNECT_FIRMWARE, "CONNECT_FIRMWARE"},
    {CONNECT_BIOS, "CONNECT_BIOS"},
    {CONNECT_INTERRUPTED, "CONNECT_INTERRUPTED"},
};

}  // namespace

const char* ConnectOutcomeName(ConnectOutcome outcome) {
    const auto* named =
        std::find_if(std::begin(kOutcomeNames), std::end(kOutcomeNames),
                     [outcome](const NamedOutcome& n) { return n.outcome == outcome; });
    // A value missing from the table, such as an int cast to ConnectOutcome, gets the name of
    // CONNECT_NONE.
    return named != std::end(kOutcomeNames) ? named->name : "CONNECT_NONE";
}
