#pragma once
// Whether a newer Plenvox exists: the version rules, the reading of the server's
// answer, when the automatic check is due, and one check in flight (polled, so it
// runs on whatever thread drives it).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class HttpFetch;

/// The program's own version and its number (major * 10000 + minor * 100 + patch).
inline constexpr const char* kProgramVersion = "0.7.2";
inline constexpr int kProgramVersionNumber = 702;
/// Path of the update information under the server's base address.
inline constexpr const char* kUpdatePath = "/updates/v1/stable.json";

/// "major.minor.patch" (minor and patch optional, trailing text ignored, white space
/// before a number allowed) as major * 10000 + minor * 100 + patch; -1 when no major
/// can be read, a part is negative, or a part or the result does not fit an int.
int ParseVersionNumber(std::string_view text);

/// At most 32 characters, each a digit, a letter, '.', '-' or '+'.
bool IsPlainVersionText(std::string_view text);

struct UpdateResult {
    enum Status : int { UpToDate = 0, Newer = 1, Failed = 2 };
    int status = Failed;
    /// The server's "version" (status 0 or 1).
    std::string version;
    std::string url;
    std::string notesUrl;
    /// The message of a failed check.
    std::string error;
};

namespace update_text {
inline constexpr const char* kMalformed = "The update information was malformed.";
inline constexpr const char* kUnreadable = "The update information could not be read.";
inline constexpr const char* kUnreachable = "Could not reach the update server.\nCheck your internet connection and try again.";
inline constexpr const char* kTimeout = "The update server did not respond within 10 seconds.";
inline constexpr const char* kTooLarge =
    "The update server answered with more than 64 KiB, far more than the update information "
    "takes, so its answer was not read.";
inline constexpr const char* kCannotCheck =
    "This build of Plenvox cannot check for updates\n(web request support is missing).";
inline constexpr const char* kNoServer = "No update server is configured in this build of Plenvox.";
}  // namespace update_text

/// "The update server address of this build is not an http or https address:\n<address>"
std::string BadAddressText(const std::string& baseUrl);

UpdateResult FailedUpdate(std::string error);
/// "The update server returned an unexpected response (HTTP <status>)."
std::string UnexpectedResponseText(long httpStatus);

/// What a completed request means: status 200 with a JSON object whose "version"
/// is a plain version gives up to date or newer than `ownVersionNumber`; anything
/// else a failure with its message.
UpdateResult ClassifyUpdateResponse(long httpStatus, const std::string& body,
                                    int ownVersionNumber = kProgramVersionNumber);

/// The automatic check is due: "updateAutoCheck" is not 0 (1 when missing) and
/// "updateLastCheck" (0 when missing) is later than `nowSeconds` or at least a day
/// earlier.
bool ShouldAutoCheck(int64_t nowSeconds);
/// "updateSkipVersion" is not empty and equals `version` byte for byte.
bool IsSkippedVersion(const std::string& version);

/// `url` when it is an https address on the host of `baseUrl`, else `homePage`
/// (so the browser never opens an address the update server did not vouch for).
std::string SafeUpdatePage(const std::string& url, const std::string& baseUrl, const std::string& homePage);
/// The page a newer version points at: notesUrl, else url, else the home page,
/// through SafeUpdatePage.
std::string UpdatePageFor(const UpdateResult& result, const std::string& baseUrl, const std::string& homePage);

/// One update request. Start it, then call Poll until it returns false; the
/// callback is called exactly once per started check (answer, failure or timeout)
/// and never after the check is destroyed or started again.
class UpdateCheck {
public:
    using Callback = std::function<void(const UpdateResult&)>;
    /// Milliseconds of a steady clock.
    using Clock = std::function<int64_t()>;

    /// An empty `baseUrl` makes every Start return false.
    explicit UpdateCheck(std::string baseUrl, int64_t timeoutMs = 10000, Clock clock = {});
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    /// False, without ever calling `callback`, when there is no base address, it is
    /// not an http(s) address or the request cannot be made; StartError says which.
    bool Start(Callback callback);
    /// The message of the last Start that returned false.
    const std::string& StartError() const { return startError; }
    /// Moves the request on; true while a result is still to come.
    bool Poll();
    bool InFlight() const { return inFlight; }
    const std::string& BaseUrl() const { return baseUrl; }

private:
    void Finish(const UpdateResult& result);

    std::string baseUrl;
    std::string startError;
    int64_t timeoutMs;
    Clock clock;
    std::unique_ptr<HttpFetch> fetch;
    Callback onResult;
    bool inFlight = false;
    int64_t deadline = 0;
};
