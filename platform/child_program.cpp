/*
 * Runs child programs with posix_spawn. Standard input comes from /dev/null, while standard output
 * and standard error share one pipe that Read drains. Wait, which the destructor also calls, reaps
 * the child. Each started pid stays in a fixed table of atomic slots until Wait reaps it, so
 * EndChildProgramsAtOnce can signal the children still running from a signal handler without locks
 * or allocation.
 */
#include "platform/child_program.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <iterator>

extern char** environ;

namespace {

// The children still running, for EndChildProgramsAtOnce inside a signal
// handler: a fixed table of lock-free slots (0 free).
constexpr size_t kMostChildren = 256;
std::atomic<pid_t> runningChildren[kMostChildren];
static_assert(std::atomic<pid_t>::is_always_lock_free, "used inside a signal handler");

// When all 256 slots are taken, the pid is not recorded, and EndChildProgramsAtOnce will not reach
// that child.
void NoteRunning(pid_t pid) {
    for (std::atomic<pid_t>& slot : runningChildren) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) {
            return;
        }
    }
}

void NoteEnded(pid_t pid) {
    for (std::atomic<pid_t>& slot : runningChildren) {
        pid_t ended = pid;
        if (slot.compare_exchange_strong(ended, 0)) {
            return;
        }
    }
}

int SignalOf(Interruption interruption) {
    switch (interruption) {
        case Interruption::kTerminate:
            return SIGTERM;
        case Interruption::kHangUp:
            return SIGHUP;
        case Interruption::kQuit:
            return SIGQUIT;
        default:
            return SIGINT;
    }
}

}  // namespace

void EndChildProgramsAtOnce(Interruption interruption) {
    const int signalNumber = SignalOf(interruption);
    // A child that has had its first interruption ends at the next one. The
    // signal is sent again until the child is gone: one sent while the first
    // was still pending would merge with it.
    constexpr int kRounds = 250;
    // Rounds are 20 ms apart and there are at most 250 of them, which bounds the sleeping to about
    // 5 s.
    const timespec pause{0, 20 * 1000 * 1000};
    for (int round = 0; round < kRounds; ++round) {
        bool running = false;
        for (std::atomic<pid_t>& slot : runningChildren) {
            const pid_t pid = slot.load();
            if (pid <= 0) {
                continue;
            }
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno == ECHILD)) {
                continue;
            }
            running = true;
            kill(pid, signalNumber);
        }
        if (!running) {
            return;
        }
        nanosleep(&pause, nullptr);
    }
}

struct ChildProgram::Handle {
    std::atomic<pid_t> pid{-1};
    int output = -1;
    // Set once the pid has been waited for; after that, Interrupt sends nothing, since the number
    // may already name another process.
    std::atomic<bool> waited{false};
    // -1 until a reap, then the exit code, or 128 plus the signal number.
    int status = -1;
};

ChildProgram::ChildProgram() : handle(std::make_unique<Handle>()) {}

ChildProgram::~ChildProgram() {
    Wait();
    if (handle->output >= 0) {
        close(handle->output);
    }
}

int ChildProgram::Start(const std::vector<std::string>& arguments) {
    // A second Start is refused even after the first child has ended, since pid is never reset.
    if (arguments.empty() || handle->pid.load() > 0) {
        return EINVAL;
    }
    int ends[2];
    // Both ends are close-on-exec; only the copies that dup2 makes on stdout and stderr lose the
    // flag, so the child keeps no other handle on the pipe.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return errno;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The child starts with no signals blocked, SIGPIPE at its default, and in a process group of
    // its own, so signals sent to this program's terminal group do not reach it directly.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The first argument is the path that is run as given; posix_spawn does not search PATH.
    const int error = posix_spawn(&pid, arguments.front().c_str(), &actions, &attributes,
                                  argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed here, so Read sees end of file once every process holding
    // the pipe has exited.
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        return error;
    }
    handle->output = ends[0];
    handle->waited.store(false);
    handle->pid.store(pid);
    NoteRunning(pid);
    return 0;
}

bool ChildProgram::Read(std::string& chunk) {
    if (handle->output < 0) {
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(handle->output, buffer, sizeof(buffer));
        if (count > 0) {
            // Each call returns one chunk of up to 4096 bytes; false means end of output or a read
            // error other than EINTR.
            chunk.assign(buffer, static_cast<size_t>(count));
            return true;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

void ChildProgram::Interrupt(Interruption interruption) {
    const pid_t pid = handle->pid.load();
    if (pid <= 0 || handle->waited.load()) {
        return;
    }
    kill(pid, SignalOf(interruption));
}

int ChildProgram::Wait() {
    const pid_t pid = handle->pid.load();
    if (pid <= 0 || handle->waited.load()) {
        return handle->status;
    }
    int status = 0;
    pid_t ended = -1;
    do {
        ended = waitpid(pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    // waited is set even when waitpid failed, so Wait returns -1 from then on and Interrupt no
    // longer signals the pid.
    handle->waited.store(true);
    NoteEnded(pid);
    if (ended != pid) {
        handle->status = -1;
    } else if (WIFEXITED(status)) {
        handle->status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child ended by SIGTERM, signal 15, yields 143.
        handle->status = 128 + WTERMSIG(status);
    }
    return handle->status;
}

