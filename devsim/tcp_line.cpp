/*
 * Serves the device on a loopback TCP port to one client at a time. Create opens a non-blocking
 * listener and reads back the port it got. AddPollFds adds the listener slot and then the client
 * slot, and Service relies on that order through first[0] and first[1]. Service drains the current
 * client before accepting a new one, so a replacing connection takes over only after the old one's
 * waiting bytes are read. Write reports a blocked send as 0 and any other failure as -1.
 */
#include "devsim/tcp_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::unique_ptr<TcpLine> TcpLine::Create(int port, std::string& error) {
    std::unique_ptr<TcpLine> line(new TcpLine());
    line->listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (line->listener < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    int yes = 1;
    setsockopt(line->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(line->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(line->listener, 4) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                std::strerror(errno);
        return nullptr;
    }
    socklen_t length = sizeof address;
    // With port 0 the system chose the port; getsockname reads it back so that ReadyText shows the
    // real one.
    getsockname(line->listener, reinterpret_cast<sockaddr*>(&address), &length);
    line->port = ntohs(address.sin_port);
    return line;
}

TcpLine::~TcpLine() {
    DropClient();
    if (listener >= 0) {
        close(listener);
    }
}

void TcpLine::DropClient() {
    if (client >= 0) {
        close(client);
        client = -1;
    }
}

void TcpLine::AddPollFds(std::vector<pollfd>& fds, bool wantWrite) {
    fds.push_back(pollfd{listener, POLLIN, 0});
    // While there is no client this slot holds -1, which poll ignores, so its revents stay 0 and
    // Service reads nothing.
    fds.push_back(
        pollfd{client, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0});
}

void TcpLine::Service(const pollfd* first, std::vector<ReceivedChunk>& received) {
    if (first[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        for (;;) {
            ReceivedChunk chunk;
            chunk.bytes.resize(4096);
            ssize_t n = recv(client, chunk.bytes.data(), chunk.bytes.size(), 0);
            if (n > 0) {
                chunk.bytes.resize(static_cast<size_t>(n));
                received.push_back(std::move(chunk));
                continue;
            }
            // End of stream (0) or any error other than EAGAIN or EINTR drops the client; EAGAIN
            // means the socket is drained for now.
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                DropClient();
            }
            break;
        }
    }
    if (first[0].revents & POLLIN) {
        int accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted >= 0) {
            DropClient();
            client = accepted;
        }
    }
}

int TcpLine::Write(const uint8_t* bytes, int length) {
    if (client < 0) {
        return -1;
    }
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, so the failure comes back
    // as -1 instead.
    ssize_t n = send(client, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    return static_cast<int>(n);
}
