#include "platform/interruption.h"

#include <csignal>

int InterruptionExitStatus(Interruption interruption) {
    switch (interruption) {
        case Interruption::kInterrupt:
            return 128 + SIGINT;
        case Interruption::kTerminate:
            return 128 + SIGTERM;
        case Interruption::kNone:
            break;
    }
    return 0;
}
