/*
 * Decides whether the server offers a newer version and drives the one request that asks it.
 * UpdateCheck::Start builds the address and hands it to an HttpFetch; each Poll moves that fetch
 * on, and its answer, its failure or the deadline ends in Finish, which calls the callback. A
 * completed answer passes through ClassifyUpdateResponse, which reads the JSON, turns the version
 * into a number and compares it with the program's own. Apart from that, free functions judge from
 * the stored settings whether a check is due or a version is skipped, and which page may be
 * opened.
 */
#include "updates/UpdateCheck.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "documents/Settings.h"
#include "updates/HttpFetch.h"

static_assert(HttpFetch::kMaxBodyBytes == 64 * 1024, "the refusal names the limit");

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/// One "%d" conversion: white space, optional sign, digits. False when no digit
/// follows; `overflow` set when the number does not fit an int.
bool ScanInt(std::string_view text, size_t& pos, long long& value, bool& overflow) {
    size_t i = pos;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Once v is past INT_MAX it stops growing, so the long long cannot overflow however many
        // digits follow. The rest is still consumed, which leaves pos behind the whole number: of
        // "99999999999" ten digits are added up and the eleventh is only passed over.
        if (v > INT_MAX) {
            overflow = true;
            continue;
        }
        v = v * 10 + (text[i] - '0');
    }
    if (v > INT_MAX) overflow = true;
    value = negative ? -v : v;
    pos = i;
    return true;
}

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A missing value and one that does not begin with a number both read as 0, which ShouldAutoCheck
// takes as a last check long ago.
int64_t ReadInt64(const SettingsMap& settings, const std::string& key) {
    const auto it = settings.find(key);
    if (it == settings.end()) return 0;
    long long v = 0;
    if (std::sscanf(it->second.c_str(), "%lld", &v) != 1) return 0;
    return v;
}

std::string StringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    return it->get<std::string>();  // a member that is not a string throws
}

}  // namespace

int ParseVersionNumber(std::string_view text) {
    // The major starts at -1, so text without a leading number is refused, while a missing minor
    // or patch counts as 0: "1.2" gives 1 * 10000 + 2 * 100 = 10200.
    long long parts[3] = {-1, 0, 0};
    bool overflow = false;
    size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (pos >= text.size() || text[pos] != '.') break;
            ++pos;
        }
        long long v = 0;
        // A dot with no number after it ends the reading without an error: "1..2" keeps 1, 0, 0
        // and gives 10000.
        if (!ScanInt(text, pos, v, overflow)) break;
        parts[k] = v;
    }
    if (overflow || parts[0] < 0 || parts[1] < 0 || parts[2] < 0) return -1;
    // Each part fits an int here, so the sum fits a long long and can be held against INT_MAX
    // before it is narrowed.
    const long long number = parts[0] * 10000 + parts[1] * 100 + parts[2];
    return number > INT_MAX ? -1 : int(number);
}

// Empty text passes, so a caller that needs a version tests for that itself, as
// ClassifyUpdateResponse does.
bool IsPlainVersionText(std::string_view text) {
    if (text.size() > 32) return false;
    for (char c : text) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

UpdateResult FailedUpdate(std::string error) {
    UpdateResult r;
    r.status = UpdateResult::Failed;
    r.error = std::move(error);
    return r;
}

std::string UnexpectedResponseText(long httpStatus) {
    char text[96];
    std::snprintf(text, sizeof text, "The update server returned an unexpected response (HTTP %ld).", httpStatus);
    return text;
}

UpdateResult ClassifyUpdateResponse(long httpStatus, const std::string& body, int ownVersionNumber) {
    if (httpStatus != 200) return FailedUpdate(UnexpectedResponseText(httpStatus));
    // Both the parser, on bad JSON, and StringMember, on a member of another type, throw, and both
    // end as kUnreadable. A missing version comes back empty instead and ends as kMalformed.
    try {
        const nlohmann::json doc = nlohmann::json::parse(body);
        if (!doc.is_object()) return FailedUpdate(update_text::kUnreadable);
        UpdateResult r;
        r.version = StringMember(doc, "version");
        const int number = ParseVersionNumber(r.version);
        if (r.version.empty() || number < 0 || !IsPlainVersionText(r.version))
            return FailedUpdate(update_text::kMalformed);
        r.url = StringMember(doc, "url");
        r.notesUrl = StringMember(doc, "notesUrl");
        // Only a greater number is newer. Against 702, "0.7.3" gives 703 and is newer;
        // "0.7.2-beta" gives 702 and is not, since text after the patch does not count.
        r.status = number > ownVersionNumber ? UpdateResult::Newer : UpdateResult::UpToDate;
        return r;
    } catch (const std::exception&) {
        return FailedUpdate(update_text::kUnreadable);
    }
}

bool ShouldAutoCheck(int64_t nowSeconds) {
    if (GetIntSetting("updateAutoCheck", 1) == 0) return false;
    const int64_t last = ReadInt64(LoadSettings(), "updateLastCheck");
    // A last check later than now means the clock was set back. Counting that as due keeps the
    // stored time from holding off checks until the clock has caught up with it.
    return nowSeconds < last || nowSeconds - last >= 86400;
}

bool IsSkippedVersion(const std::string& version) {
    const SettingsMap settings = LoadSettings();
    const auto it = settings.find("updateSkipVersion");
    return it != settings.end() && !it->second.empty() && it->second == version;
}

std::string SafeUpdatePage(const std::string& url, const std::string& baseUrl, const std::string& homePage) {
    std::string scheme, host, baseScheme, baseHost;
    // A NUL would cut the address where the browser gets it, after the host was
    // checked on the whole; blanks and control bytes have no place in one either.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return homePage;
    if (url.empty() || !ParseUrlSchemeHost(url, scheme, host)) return homePage;
    if (!ParseUrlSchemeHost(baseUrl, baseScheme, baseHost)) return homePage;
    if (scheme != "https" || host.empty() || host != baseHost) return homePage;
    return url;
}

std::string UpdatePageFor(const UpdateResult& result, const std::string& baseUrl, const std::string& homePage) {
    // A notesUrl that is set wins even if it is then refused: the result is the home page, not
    // url.
    const std::string& page = !result.notesUrl.empty() ? result.notesUrl : result.url;
    return SafeUpdatePage(page, baseUrl, homePage);
}

// ---------------------------------------------------------------- one check

UpdateCheck::UpdateCheck(std::string base, int64_t timeout, Clock c)
    : baseUrl(std::move(base)), timeoutMs(timeout), clock(c ? std::move(c) : Clock(&SteadyMs)) {}

UpdateCheck::~UpdateCheck() {
    inFlight = false;
    onResult = nullptr;
    fetch.reset();  // cancels a transfer still running
}

std::string BadAddressText(const std::string& baseUrl) {
    return "The update server address of this build is not an http or https address:\n" + baseUrl;
}

bool UpdateCheck::Start(Callback callback) {
    startError.clear();
    if (baseUrl.empty()) {
        startError = update_text::kNoServer;
        return false;
    }
    // The new fetch is built aside and installed only after it has started, so a Start that fails
    // leaves an earlier request and its callback in place.
    auto next = std::make_unique<HttpFetch>();
    std::string address = baseUrl;
    while (!address.empty() && address.back() == '/') address.pop_back();
    address += kUpdatePath;
    std::string scheme, host;
    if (!ParseUrlSchemeHost(address, scheme, host) || (scheme != "http" && scheme != "https") || host.empty()) {
        startError = BadAddressText(baseUrl);
        return false;
    }
    // Only libcurl refusing its handles is left.
    if (!next->Start(address, {"Cache-Control: no-cache", "Accept: application/json"})) {
        startError = update_text::kCannotCheck;
        return false;
    }
    fetch = std::move(next);  // an older request is cancelled with its fetch
    onResult = std::move(callback);
    inFlight = true;
    deadline = clock() + timeoutMs;
    return true;
}

bool UpdateCheck::Poll() {
    if (!inFlight || !fetch) return false;
    // The fetch is polled before the deadline is looked at, so an answer that is already there
    // counts even when this call comes late.
    switch (fetch->Poll()) {
        case HttpOutcome::Completed:
            Finish(ClassifyUpdateResponse(fetch->StatusCode(), fetch->Body()));
            return false;
        case HttpOutcome::Failed:
            Finish(FailedUpdate(fetch->BodyTooLarge() ? update_text::kTooLarge : update_text::kUnreachable));
            return false;
        default:
            break;
    }
    if (clock() >= deadline) {
        fetch->Cancel();
        Finish(FailedUpdate(update_text::kTimeout));
        return false;
    }
    return true;
}

void UpdateCheck::Finish(const UpdateResult& result) {
    if (!inFlight) return;  // a second report is dropped
    inFlight = false;
    // The flag is cleared and the callback moved out before the call, so a callback that starts
    // this check again does not get its new callback wiped. No member is touched after the call.
    Callback callback = std::move(onResult);
    onResult = nullptr;
    if (callback) callback(result);
}
