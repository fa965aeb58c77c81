/*
 * Runs a single HTTP GET through libcurl's multi interface, so the caller's own thread moves it on
 * in small steps. Start cancels what came before, checks the address, sets up the handles and
 * leaves the state at Pending. Poll lets libcurl do what it can without waiting and, once the
 * transfer ends, keeps the status or the error and releases the handles. Received bytes go through
 * WriteBody straight into the fetch's body, which the Sink points to. A finished fetch keeps its
 * outcome until the next Start or Cancel.
 */
#include "updates/HttpFetch.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

namespace {

// libcurl's global set-up has to come before its other use; call_once keeps that true when several
// threads start fetches.
void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string* body;
    bool overflow = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never grows past 65536 bytes: with 60000 held, a chunk
    // of 6000 would make 66000 and is refused whole.
    if (sink->body->size() + n > HttpFetch::kMaxBodyBytes) {
        sink->overflow = true;
        return 0;  // makes libcurl fail the transfer
    }
    sink->body->append(data, n);
    return n;
}

}  // namespace

struct HttpFetch::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    Sink sink{nullptr};

    ~Handles() { Release(); }
    void Release() {
        // The order matters: the easy handle leaves its multi handle before either is cleaned up,
        // and the header list, which libcurl does not copy, is freed after the handle that uses
        // it. Clearing each pointer lets Release run again, as when the destructor follows a
        // finished transfer.
        if (easy) {
            if (multi) curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (multi) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
        if (headerList) {
            curl_slist_free_all(headerList);
            headerList = nullptr;
        }
    }
};

HttpFetch::HttpFetch() : handles(std::make_unique<Handles>()) {}

HttpFetch::~HttpFetch() { Cancel(); }

bool HttpFetch::Start(const std::string& url, const std::vector<std::string>& headers) {
    Cancel();
    std::string scheme, host;
    if (!ParseUrlSchemeHost(url, scheme, host) || (scheme != "http" && scheme != "https") || host.empty())
        return false;
    GlobalInitOnce();
    body.clear();
    error.clear();
    status = 0;
    tooLarge = false;
    handles->multi = curl_multi_init();
    handles->easy = curl_easy_init();
    if (!handles->multi || !handles->easy) {
        handles->Release();
        return false;
    }
    CURL* e = handles->easy;
    // The sink sits in the heap-allocated Handles, so the address given to CURLOPT_WRITEDATA holds
    // for the whole transfer. A new Sink also clears the overflow flag.
    handles->sink = Sink{&body};
    for (const std::string& h : headers) handles->headerList = curl_slist_append(handles->headerList, h.c_str());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // Refuses a too long announced length up front; WriteBody counts the bytes that really arrive.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxBodyBytes));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, handles->headerList);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &handles->sink);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Plenvox update check");
    if (curl_multi_add_handle(handles->multi, e) != CURLM_OK) {
        handles->Release();
        return false;
    }
    state = HttpOutcome::Pending;
    return true;
}

HttpOutcome HttpFetch::Poll() {
    if (state != HttpOutcome::Pending) return state;
    int running = 0;
    if (curl_multi_perform(handles->multi, &running) != CURLM_OK) {
        error = "transfer failed";
        state = HttpOutcome::Failed;
        handles->Release();
        return state;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(handles->multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // The result and the response code are read before Release, because the message and the
        // easy handle are gone after it.
        const CURLcode code = msg->data.result;
        if (code == CURLE_OK) {
            curl_easy_getinfo(handles->easy, CURLINFO_RESPONSE_CODE, &status);
            state = HttpOutcome::Completed;
        } else {
            // An announced length past the limit ends the transfer before any byte of the body.
            tooLarge = handles->sink.overflow || code == CURLE_FILESIZE_EXCEEDED;
            error = tooLarge ? "response too large" : curl_easy_strerror(code);
            state = HttpOutcome::Failed;
        }
        handles->Release();
        return state;
    }
    return state;
}

void HttpFetch::Cancel() {
    if (handles) handles->Release();
    state = HttpOutcome::Idle;
}

bool ParseUrlSchemeHost(const std::string& url, std::string& scheme, std::string& host) {
    scheme.clear();
    host.clear();
    CURLU* u = curl_url();
    if (!u) return false;
    // With no flags set, the parser refuses an address without a scheme or with one libcurl does
    // not support.
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* part = nullptr;
    if (ok && curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
        scheme = part;
        curl_free(part);
        part = nullptr;
    } else {
        ok = false;
    }
    if (ok && curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        host = part;
        curl_free(part);
    } else {
        ok = false;
    }
    curl_url_cleanup(u);
    auto lower = [](std::string& s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    };
    // Lower case lets callers compare schemes and hosts with a plain ==.
    lower(scheme);
    lower(host);
    return ok;
}
