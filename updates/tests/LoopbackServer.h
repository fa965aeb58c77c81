#pragma once
// A one-thread HTTP server on 127.0.0.1 for the update-check tests: it answers every
// request with the configured reply, after an optional delay, or never.

#include <atomic>
#include <string>
#include <thread>

struct LoopbackReply {
    int status = 200;
    std::string body;
    /// Milliseconds before the reply is sent.
    int delayMs = 0;
    /// Reads the request and never answers (until the server stops).
    bool silent = false;
    /// Sends no Content-Length: the body ends where the connection closes.
    bool withoutLength = false;
};

class LoopbackServer {
public:
    explicit LoopbackServer(LoopbackReply reply);
    ~LoopbackServer();
    int Port() const { return port; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }
    /// Request lines and headers of the last request.
    std::string LastRequest() const;
    int RequestCount() const { return requests.load(); }

    /// A port on which nothing listens (bound, then closed).
    static int ClosedPort();

private:
    void Run();

    LoopbackReply reply;
    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    mutable std::atomic_flag lock = ATOMIC_FLAG_INIT;
    std::string lastRequest;
    std::thread thread;
};
