#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// A pseudo-terminal with nobody behind it: a present port that never answers.
class IdlePty {
public:
    IdlePty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
    }
    ~IdlePty() { close(master); }
    IdlePty(const IdlePty&) = delete;
    IdlePty& operator=(const IdlePty&) = delete;
    const std::string& Slave() const { return slave; }

private:
    int master = -1;
    std::string slave;
};
