#pragma once
// One HTTP(S) GET that never blocks: its owner polls it. libcurl stays in
// HttpFetch.cpp; the rest of the program sees these records only.

#include <memory>
#include <string>
#include <vector>

enum class HttpOutcome { Idle, Pending, Completed, Failed };

/// A GET with certificates checked, no redirects, http and https only and a body
/// of at most 64 KiB (a longer one fails the transfer).
class HttpFetch {
public:
    HttpFetch();
    /// Cancels a transfer still running.
    ~HttpFetch();
    HttpFetch(const HttpFetch&) = delete;
    HttpFetch& operator=(const HttpFetch&) = delete;

    /// Starts the transfer; false when the address is not http(s) or libcurl refuses it.
    bool Start(const std::string& url, const std::vector<std::string>& headers);
    /// Moves the transfer on without waiting; Pending while it runs.
    HttpOutcome Poll();
    /// Stops the transfer at once; the fetch is Idle afterwards.
    void Cancel();

    /// HTTP status of a completed transfer.
    long StatusCode() const { return status; }
    /// The body received (UTF-8 bytes as sent).
    const std::string& Body() const { return body; }
    /// libcurl's message of a failed transfer.
    const std::string& Error() const { return error; }
    /// The transfer failed because the server's body (sent or announced) passed kMaxBodyBytes.
    bool BodyTooLarge() const { return tooLarge; }

    static constexpr size_t kMaxBodyBytes = 64 * 1024;

private:
    struct Handles;
    std::unique_ptr<Handles> handles;
    HttpOutcome state = HttpOutcome::Idle;
    long status = 0;
    bool tooLarge = false;
    std::string body;
    std::string error;
};

/// Scheme (lower case) and host of an absolute URL, read by libcurl's URL parser;
/// false when it does not parse.
bool ParseUrlSchemeHost(const std::string& url, std::string& scheme, std::string& host);
