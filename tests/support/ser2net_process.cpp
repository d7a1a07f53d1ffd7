/*
 * Starts ser2net as a child process that serves a device over RFC 2217 on a loopback port, and
 * stops or kills it again. Start picks a free port and calls StartOnPort, which writes
 * ser2net.yaml into the private folder and launches the program through StartServerProgram, with
 * its output going to output.txt. StartOnPort then polls until the process ends, reports the port
 * unusable, or ProcessListensOn finds its listening socket. pid and port describe the running
 * server; Stop and Kill reap it and set pid back to -1, and Start tries another port after each
 * failure.
 */
#include "tests/support/ser2net_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/thread_priority.h"

namespace {

constexpr const char* kProgram = "/usr/sbin/ser2net";
constexpr int kPortAttempts = 5;

using Clock = std::chrono::steady_clock;

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

}  // namespace

bool ProcessListensOn(pid_t pid, int port) {
    // The sockets that listen on the port: /proc/net/tcp gives each with its
    // local address and port in hex, its state (0A: listening) and its inode.
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wantedLocal[16];
    // The table writes the loopback address and the port as upper-case hex; port 4000, for
    // example, becomes "0100007F:0FA0".
    std::snprintf(wantedLocal, sizeof wantedLocal, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // Only the first ten whitespace-separated fields are read; the tenth is the inode.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (local == wantedLocal && state == "0A") {
            // Stored as the link text that /proc/PID/fd shows for a socket, so fd links compare
            // directly.
            inodes.insert("socket:[" + inode + "]");
        }
    }
    std::error_code error;
    // If the fd folder cannot be read, for instance after the process has ended, the loop yields
    // nothing and the result is false.
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", error)) {
        // A failed read_symlink returns an empty path, which matches no inode.
        if (inodes.count(std::filesystem::read_symlink(entry.path(), error).string()) != 0) {
            return true;
        }
    }
    return false;
}

int ConnectToLoopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

pid_t StartServerProgram(const std::vector<std::string>& command, const std::string& outputPath,
                         bool ownGroup) {
    // Built before the fork; the pointers stay valid in the child, because command's strings are
    // part of its copied memory.
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (ownGroup) {
            setpgid(0, 0);
        }
        // PR_SET_PDEATHSIG delivers SIGKILL to the child when its forking parent ends; it is set
        // in the child before the exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A device server is a box of its own at the transmitter site: the
        // load of the PC that runs the updater is not its load. The priority
        // and its limit stay over the exec.
        RaiseCurrentThreadPriorityForDevice();
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        // When either open fails, the child keeps the test's own standard streams.
        if (out >= 0 && in >= 0) {
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
        }
        execv(argv[0], argv.data());
        // Reached only when execv failed; _exit skips the parent's exit handlers and does not
        // flush the copied stdio buffers.
        _exit(127);
    }
    if (child > 0 && ownGroup) {
        // Either side may come first; the group exists when either has run.
        setpgid(child, child);
    }
    return child;
}

int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return 0;
    }
    sockaddr_in address = LoopbackAddress(0);
    socklen_t size = sizeof address;
    int port = 0;
    // Port 0 asks bind for a kernel-chosen port. Closing the socket frees that port again, so
    // another program can take it before the server binds it, which is why Start retries.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(s);
    return port;
}

Ser2netProcess::~Ser2netProcess() {
    Stop();
}

bool Ser2netProcess::Installed() {
    return access(kProgram, X_OK) == 0;
}

std::string Ser2netProcess::Output() const {
    std::ifstream in(folder.Path() + "output.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Ser2netProcess::Start(const std::string& device, const std::vector<std::string>& options,
                           int timeoutMs) {
    // Ends a server left from an earlier Start first, so at most one runs per object.
    Stop();
    if (!Installed()) {
        error = std::string(kProgram) + " is not installed";
        return false;
    }
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const int candidate = FreeLoopbackPort();
        if (candidate != 0 && StartOnPort(device, options, candidate, timeoutMs)) {
            return true;
        }
        // StartOnPort may leave a started child behind when it gives up, so that child is ended
        // before the next port is tried; error keeps the last attempt's reason.
        Stop();
    }
    return false;
}

bool Ser2netProcess::StartOnPort(const std::string& device,
                                 const std::vector<std::string>& options, int tryPort,
                                 int timeoutMs) {
    const std::string config = folder.Path() + "ser2net.yaml";
    {
        // Written in its own block so the file is closed and flushed before ser2net reads it.
        std::ofstream out(config, std::ios::trunc);
        out << "connection: &remote\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << tryPort << "\n"
            << "  connector: serialdev," << device << ",9600n81,local\n";
        if (!options.empty()) {
            out << "  options:\n";
            for (const std::string& option : options) {
                out << "    " << option << "\n";
            }
        }
    }
    const std::string output = folder.Path() + "output.txt";
    const std::string pidFile = folder.Path() + "ser2net.pid";
    const pid_t child = StartServerProgram(
        {kProgram, "-n", "-d", "-u", "-P", pidFile, "-c", config}, output, false);
    if (child < 0) {
        error = "fork failed";
        return false;
    }
    // Set before the wait, so a later Stop or Kill can end the child even when this attempt fails.
    pid = child;
    port = tryPort;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        // Checked first: a child that has exited is reaped here and pid cleared, so a later Stop
        // has nothing to do.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            error = "ser2net ended: " + Output();
            return false;
        }
        // ser2net writes this when it could not bind the port, as when another program took it in
        // between; the process is left running for Start's Stop.
        if (Output().find("Unable to startup network port") != std::string::npos) {
            error = "ser2net could not listen on port " + std::to_string(tryPort) + ": " + Output();
            return false;
        }
        // Confirms that this pid owns a listening socket on the port, not merely that something
        // accepts connections there.
        if (ProcessListensOn(pid, port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    error = "ser2net did not listen within the time-out: " + Output();
    return false;
}

void Ser2netProcess::Stop(int timeoutMs) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // waitpid returns 0 while the child still runs; a reaped child or an error ends the loop.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The blocking wait reaps the killed child, so no zombie remains.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
}

void Ser2netProcess::Kill() {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}
