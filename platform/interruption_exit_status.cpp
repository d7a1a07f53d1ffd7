/*
 * Maps each interruption to the status a shell expects, 128 plus its signal's number, using fixed
 * Linux numbers so that Windows reports the same statuses; kNone gives 0.
 */
#include "platform/interruption.h"

namespace {

// The signals' numbers, which Windows' C library does not all define.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigQuit = 3;
constexpr int kSigTerm = 15;

}  // namespace

int InterruptionExitStatus(Interruption interruption) {
    switch (interruption) {
        case Interruption::kInterrupt:
            return 128 + kSigInt;
        case Interruption::kTerminate:
            return 128 + kSigTerm;
        case Interruption::kHangUp:
            return 128 + kSigHup;
        case Interruption::kQuit:
            return 128 + kSigQuit;
        case Interruption::kNone:
            break;
    }
    return 0;
}
