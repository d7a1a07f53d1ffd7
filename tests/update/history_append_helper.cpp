// Appends history lines for the history test: `helper PATH WRITER COUNT`
// adds COUNT entries, each naming WRITER and its own index, as fast as it can.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/update_history.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH WRITER COUNT\n", argv[0]);
        return 64;
    }
    const std::string path = argv[1];
    const int count = std::atoi(argv[3]);
    UpdateHistoryEntry entry;
    entry.program = "history-append-helper";
    entry.port = argv[2];
    // Long enough that a line takes several of the system's smaller buffers.
    entry.device = std::string(3000, 'x');
    for (int index = 0; index < count; ++index) {
        entry.result = index;
        entry.started = UtcNowText();
        const int error = AppendHistory(path, entry);
        if (error != 0) {
            std::fprintf(stderr, "append failed: %d\n", error);
            return 1;
        }
    }
    return 0;
}
