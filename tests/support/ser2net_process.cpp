#include "tests/support/ser2net_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kProgram = "/usr/sbin/ser2net";
constexpr int kPortAttempts = 5;

using Clock = std::chrono::steady_clock;

}  // namespace

// Binding the port fails with "in use" once someone listens on it.
bool SomeoneListensOn(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool inUse = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                       errno == EADDRINUSE;
    ::close(s);
    return inUse;
}

int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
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
        Stop();
    }
    return false;
}

bool Ser2netProcess::StartOnPort(const std::string& device,
                                 const std::vector<std::string>& options, int tryPort,
                                 int timeoutMs) {
    const std::string config = folder.Path() + "ser2net.yaml";
    {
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
    const pid_t child = fork();
    if (child < 0) {
        error = "fork failed";
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out >= 0 && in >= 0) {
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(kProgram, kProgram, "-n", "-d", "-u", "-P", pidFile.c_str(), "-c", config.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    pid = child;
    port = tryPort;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            error = "ser2net ended: " + Output();
            return false;
        }
        if (Output().find("Unable to startup network port") != std::string::npos) {
            error = "ser2net could not listen on port " + std::to_string(tryPort) + ": " + Output();
            return false;
        }
        if (SomeoneListensOn(port)) {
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
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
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
