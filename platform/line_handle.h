#pragma once

// A serial port or socket as a LineWaiter sees it. The port or socket that owns the
// line hands it out; nothing outside this folder looks inside. Empty while the
// line is closed.
class LineHandle {
public:
    LineHandle() = default;
    explicit LineHandle(int descriptor) : descriptor(descriptor) {}

    bool Empty() const { return descriptor < 0; }
    int Descriptor() const { return descriptor; }

private:
    int descriptor = -1;
};
