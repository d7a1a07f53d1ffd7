#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/interruption.h"

// A program started by this one, whose standard output and standard error come
// back through one pipe, and whose standard input is empty. It runs in a
// process group of its own (Windows: a console process group), so that the
// terminal's Ctrl-C reaches only this program, which passes it on once with
// Interrupt(): a child is asked to stop exactly once, as a single run is.
class ChildProgram {
public:
    ChildProgram();
    // Waits for a child that was started and not yet waited for.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts arguments[0] (a path, UTF-8) with the others as its arguments.
    // 0 or the system's error.
    int Start(const std::vector<std::string>& arguments);
    // The next bytes of the child's output, blocking until some come; false
    // once the output has ended (the child and all it started closed it).
    bool Read(std::string& chunk);
    // Passes an interruption on to the child (any thread).
    void Interrupt(Interruption interruption);
    // Waits for the child to end: its exit status, 128 + the signal's number
    // when a signal ended it, -1 when no child was started.
    int Wait();

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

// Ends every child program still running at once, as a second interruption ends
// a single run (its ports get their settings back and lose their exclusive
// mark), and waits until they have ended, a few seconds at most. For a second
// interruption of this program: safe to call from a signal handler (Windows:
// from the console control handler).
void EndChildProgramsAtOnce(Interruption interruption);
