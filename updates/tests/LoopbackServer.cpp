/*
 * Serves canned HTTP replies from a background thread, one connection at a time. The constructor
 * binds and listens before it starts the thread, so clients can connect as soon as it returns. Run
 * reads a request up to its blank line, stores it, waits out the delay and then sends the reply
 * and closes; the destructor sets stop and joins.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

int BindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

/// Waits up to `ms` for the descriptor to become readable.
bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

LoopbackServer::LoopbackServer(LoopbackReply r) : reply(std::move(r)) {
    listenFd = BindLoopback(port);
    if (listenFd >= 0) ::listen(listenFd, 8);
    thread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
    stop = true;
    // Joined before the listening socket is closed, because Run still uses it until it sees stop.
    if (thread.joinable()) thread.join();
    if (listenFd >= 0) ::close(listenFd);
}

std::string LoopbackServer::LastRequest() const {
    while (lock.test_and_set()) {
    }
    std::string copy = lastRequest;
    lock.clear();
    return copy;
}

int LoopbackServer::ClosedPort() {
    int p = 0;
    const int fd = BindLoopback(p);
    if (fd >= 0) ::close(fd);
    return p;
}

void LoopbackServer::Run() {
    while (!stop) {
        if (listenFd < 0 || !WaitReadable(listenFd, 20)) continue;
        const int client = ::accept(listenFd, nullptr, nullptr);
        if (client < 0) continue;
        std::string request;
        char buffer[2048];
        while (!stop && request.find("\r\n\r\n") == std::string::npos) {
            // Short waits instead of a blocking recv let the thread notice stop within about 20
            // ms.
            if (!WaitReadable(client, 20)) continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, size_t(n));
        }
        while (lock.test_and_set()) {
        }
        // Stored before the reply goes out, so a client that has its answer finds its own request
        // in LastRequest.
        lastRequest = request;
        lock.clear();
        ++requests;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
        // A silent reply stays here until stop is set, and the test of stop below then skips the
        // sending.
        while (!stop && (reply.silent || std::chrono::steady_clock::now() < until))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!stop) {
            const std::string length =
                reply.withoutLength ? "" : "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\n" +
                              length + "Connection: close\r\n\r\n" + reply.body;
            size_t sent = 0;
            while (sent < out.size()) {
                // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
                // that has hung up into an error return instead of a signal that would end the
                // test process.
                const ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
        }
        ::close(client);
    }
}
