#include "platform/child_program.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern char** environ;

struct ChildProgram::Handle {
    std::atomic<pid_t> pid{-1};
    int output = -1;
    std::atomic<bool> waited{false};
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
    if (arguments.empty() || handle->pid.load() > 0) {
        return EINVAL;
    }
    int ends[2];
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
    const int error = posix_spawn(&pid, arguments.front().c_str(), &actions, &attributes,
                                  argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        return error;
    }
    handle->output = ends[0];
    handle->waited.store(false);
    handle->pid.store(pid);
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
    int signalNumber = SIGINT;
    switch (interruption) {
        case Interruption::kTerminate:
            signalNumber = SIGTERM;
            break;
        case Interruption::kHangUp:
            signalNumber = SIGHUP;
            break;
        case Interruption::kQuit:
            signalNumber = SIGQUIT;
            break;
        default:
            break;
    }
    kill(pid, signalNumber);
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
    handle->waited.store(true);
    if (ended != pid) {
        handle->status = -1;
    } else if (WIFEXITED(status)) {
        handle->status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        handle->status = 128 + WTERMSIG(status);
    }
    return handle->status;
}

