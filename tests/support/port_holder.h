#pragma once

#include <string>

// A serial device held the way another program holds it: opened and locked
// with flock, as terminal programs and modem managers do, until this object
// goes.
class PortHolder {
public:
    explicit PortHolder(const std::string& devicePath);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // True when the device is open and locked by this object.
    bool Holds() const { return fd >= 0; }
    // Why it is not held: the failing call and its error.
    const std::string& Error() const { return error; }
    void Release();

private:
    int fd = -1;
    std::string error;
};

// True when another program could take the device for itself now: it opens
// and its lock is free.
bool PortFree(const std::string& devicePath);
