/*
 * Tests the version rules, the reading of answers, the settings-based decisions and whole
 * requests. The rule tests call the free functions directly, mostly over tables of cases, and
 * those that need settings hold a TempSettings so that they write to a folder of their own. The
 * request tests run a real UpdateCheck against a LoopbackServer on this machine, and Drive or a
 * loop of their own polls it. Callbacks are collected in vectors or counted, so a test sees both
 * what was reported and how often.
 */
#include "updates/UpdateCheck.h"

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "documents/Settings.h"
#include "updates/HttpFetch.h"
#include "LoopbackServer.h"

namespace {

namespace fs = std::filesystem;

/// Points the settings file at a fresh folder for one test.
class TempSettings {
public:
    // The process id keeps test programs running side by side apart, and the counter does so for
    // the tests within one process.
    TempSettings() {
        folder = fs::temp_directory_path() /
                 ("plenvox-update-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(folder);
        SetSettingsFolder(folder.string());
    }
    ~TempSettings() {
        // The settings are pointed away from the folder before it is deleted.
        SetSettingsFolder("");
        std::error_code ec;
        // The error_code form does not throw on a file system error, which matters in a
        // destructor: a folder that cannot be removed must not end the test run.
        fs::remove_all(folder, ec);
    }

private:
    static inline int counter = 0;
    fs::path folder;
};

/// Polls the check until it delivers or `limitMs` passes.
void Drive(UpdateCheck& check, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (check.Poll() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::vector<UpdateResult> CheckAgainst(const std::string& base, int64_t timeoutMs = 3000) {
    // Declared before the check, so it outlives the check whose callback refers to it. Returning a
    // list rather than one result lets a test notice a callback that came twice or not at all.
    std::vector<UpdateResult> results;
    UpdateCheck check(base, timeoutMs);
    EXPECT_TRUE(check.Start([&](const UpdateResult& r) { results.push_back(r); }));
    Drive(check);
    return results;
}

}  // namespace

// The cases follow the sum major * 10000 + minor * 100 + patch. A patch above 99 runs into the
// minor: "0.7.100" gives 700 + 100 = 800, the same as "0.8.0". The upper limit is 214748 * 10000 +
// 36 * 100 + 47 = 2147483647, which is INT_MAX, so a patch of 48 is refused.
TEST(ParseVersionNumber, ReadsLikeScanningThreeIntegersAndRefusesWhatDoesNotFit) {
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"0.7.2", 702},       {"1", 10000},          {"1.2", 10200},        {"0.7.100", 800},
        {"1.2.3-beta", 10203}, {" 1.2.3", 10203},    {"1..2", 10000},       {"", -1},
        {"abc", -1},          {"v1.0", -1},          {"-1.0.0", -1},        {"1.-2", -1},
        {"1.2.-3", -1},       {"+2.0.1", 20001},     {"0.0.0", 0},
        // Whole-number limits: the last value that fits, one past it, parts past int.
        {"214748.36.47", INT_MAX}, {"214748.36.48", -1}, {"99999999999.0.0", -1},
        {"1.2147483648", -1},      {"1.0.99999999999999999999", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseVersionNumber(c.text), c.number) << c.text;
}

// 32 characters is the longest text accepted and 33 the shortest refused for its length. The bad
// samples are all short, so each is refused for a character: a blank, a line end, a semicolon, a
// slash, bytes outside ASCII and an equals sign.
TEST(UpdateRules, PlainVersionTextIsShortAndOfSafeCharacters) {
    EXPECT_TRUE(IsPlainVersionText("0.7.3"));
    EXPECT_TRUE(IsPlainVersionText("1.0.0-rc.1+build7"));
    EXPECT_TRUE(IsPlainVersionText(std::string(32, '1')));
    EXPECT_FALSE(IsPlainVersionText(std::string(33, '1')));
    for (const char* bad : {"1.0 beta", "1.0\n", "1.0;rm", "1.0/..", "1.0\xc3\xa9", "1=2"})
        EXPECT_FALSE(IsPlainVersionText(bad)) << bad;
}

// Answers are judged against the default own number, 702. Two kinds of failure are kept apart:
// malformed means the JSON was read but its version is missing or unusable, unreadable means bad
// JSON, no object at the top or a member that is not a string. The version with 40 letters is 46
// characters long, so it fails on length although its number would parse. With status 404 the body
// is not looked at, even though it names a higher version.
TEST(UpdateRules, ClassifiesTheServerAnswer) {
    const std::string unreadable = update_text::kUnreadable, malformed = update_text::kMalformed;
    const struct {
        long http;
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {200, R"({"version":"0.7.2"})", UpdateResult::UpToDate, ""},
        {200, R"({"version":"0.7.1"})", UpdateResult::UpToDate, ""},
        {200, R"({"version":"0.7.3"})", UpdateResult::Newer, ""},
        {200, R"({"version":"1.0"})", UpdateResult::Newer, ""},
        {200, R"({"version":"0.7.100"})", UpdateResult::Newer, ""},
        {200, R"({"version":""})", UpdateResult::Failed, malformed},
        {200, R"({"url":"https://x"})", UpdateResult::Failed, malformed},
        {200, R"({"version":"beta"})", UpdateResult::Failed, malformed},
        {200, R"({"version":"1.0.0 <b>"})", UpdateResult::Failed, malformed},
        {200, R"({"version":"1.0.0-)" + std::string(40, 'a') + "\"}", UpdateResult::Failed, malformed},
        {200, R"({"version":"99999999999.0"})", UpdateResult::Failed, malformed},
        {200, R"({"version":703})", UpdateResult::Failed, unreadable},
        {200, R"({"version":"0.8.0","url":5})", UpdateResult::Failed, unreadable},
        {200, R"([{"version":"0.8.0"}])", UpdateResult::Failed, unreadable},
        {200, "not json", UpdateResult::Failed, unreadable},
        {200, "", UpdateResult::Failed, unreadable},
        {404, R"({"version":"9.0.0"})", UpdateResult::Failed,
         "The update server returned an unexpected response (HTTP 404)."},
    };
    for (const auto& c : cases) {
        const UpdateResult r = ClassifyUpdateResponse(c.http, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.error, c.error) << c.body;
    }
    // The addresses come back just as the server sent them; ClassifyUpdateResponse does not test
    // their host, SafeUpdatePage does that later.
    const UpdateResult full =
        ClassifyUpdateResponse(200, R"({"version":"0.8.0","url":"https://a/u","notesUrl":"https://a/n"})");
    EXPECT_EQ(full.version, "0.8.0");
    EXPECT_EQ(full.url, "https://a/u");
    EXPECT_EQ(full.notesUrl, "https://a/n");
}

TEST(UpdateRules, AutomaticCheckIsDueOncePerDayAndWhenTheClockWentBack) {
    TempSettings settings;
    EXPECT_TRUE(ShouldAutoCheck(1700000000));  // nothing stored: on, last check at 0
    ASSERT_TRUE(SetSetting("updateLastCheck", "1000000"));
    // With 1000000 stored, 86399 seconds later is one short of the limit and 86400 is the first
    // moment due. 999999 lies before the stored time, as after the clock was set back, and is due
    // at once.
    const struct {
        int64_t now;
        bool due;
    } cases[] = {{1000000, false}, {1000000 + 86399, false}, {1000000 + 86400, true}, {999999, true}};
    for (const auto& c : cases) EXPECT_EQ(ShouldAutoCheck(c.now), c.due) << c.now;
    // Unreadable text counts as a last check at 0, so the limit falls exactly on 86400.
    ASSERT_TRUE(SetSetting("updateLastCheck", "not a number"));
    EXPECT_TRUE(ShouldAutoCheck(86400));
    EXPECT_FALSE(ShouldAutoCheck(86399));
    // The switch wins over the time: the last check still reads as 0, long past due, yet the
    // answer is no.
    ASSERT_TRUE(SetSetting("updateAutoCheck", "0"));
    EXPECT_FALSE(ShouldAutoCheck(999999999));
    ASSERT_TRUE(SetSetting("updateAutoCheck", "x"));  // not a number: the default, on
    EXPECT_TRUE(ShouldAutoCheck(999999999));
}

TEST(UpdateRules, SkippedVersionMatchesExactly) {
    TempSettings settings;
    EXPECT_FALSE(IsSkippedVersion("0.8.0"));
    // An empty stored value skips nothing, not even an empty version, although the two are equal.
    ASSERT_TRUE(SetSetting("updateSkipVersion", ""));
    EXPECT_FALSE(IsSkippedVersion(""));
    ASSERT_TRUE(SetSetting("updateSkipVersion", "0.8.0"));
    EXPECT_TRUE(IsSkippedVersion("0.8.0"));
    EXPECT_FALSE(IsSkippedVersion("0.8.0 "));
    EXPECT_FALSE(IsSkippedVersion("0.8"));
}

TEST(UpdateRules, OnlyHttpsPagesOnTheUpdateHostAreOpened) {
    const std::string base = "https://updates.plenvox.example", home = "https://plenvox.example/";
    // Refused addresses include a wrong scheme, another host, the right host as a mere prefix of a
    // longer one, and the right name placed before an "@", where it is a user name and the host is
    // what follows. Upper case in the host still matches, and the address is returned as it was
    // written, not in lower case.
    const struct {
        const char* url;
        const char* opened;
    } cases[] = {
        {"https://updates.plenvox.example/releases/0.8", "https://updates.plenvox.example/releases/0.8"},
        {"https://UPDATES.plenvox.example/x", "https://UPDATES.plenvox.example/x"},
        {"http://updates.plenvox.example/x", "https://plenvox.example/"},
        {"https://evil.example/x", "https://plenvox.example/"},
        {"https://updates.plenvox.example.evil.example/", "https://plenvox.example/"},
        {"https://updates.plenvox.example@evil.example/", "https://plenvox.example/"},
        {"file:///etc/passwd", "https://plenvox.example/"},
        {"javascript:alert(1)", "https://plenvox.example/"},
        {"", "https://plenvox.example/"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeUpdatePage(c.url, base, home), c.opened) << c.url;
    // Bytes a browser would stop at or read apart are refused, the NUL above all.
    for (const std::string url : {std::string("https://updates.plenvox.example/n\0@evil.example/", 48),
                                  std::string("https://updates.plenvox.example/a b"),
                                  std::string("https://updates.plenvox.example/\r\nx"),
                                  std::string("https://updates.plenvox.example/\x7f")})
        EXPECT_EQ(SafeUpdatePage(url, base, home), home) << url;
    // The length 35 is passed because a string built from the literal alone would end at the NUL:
    // 33 characters before it, the NUL and the "x". It shows that UpdatePageFor applies the same
    // byte check to notesUrl.
    UpdateResult nul;
    nul.notesUrl = std::string("https://updates.plenvox.example/n\0x", 35);
    EXPECT_EQ(UpdatePageFor(nul, base, home), home);
    UpdateResult r;
    r.url = "https://updates.plenvox.example/u";
    EXPECT_EQ(UpdatePageFor(r, base, home), r.url);
    // Both addresses are acceptable now, so this shows the order: notesUrl goes before url.
    r.notesUrl = "https://updates.plenvox.example/n";
    EXPECT_EQ(UpdatePageFor(r, base, home), r.notesUrl);
    EXPECT_EQ(UpdatePageFor(r, "", home), home);  // no update server: nothing vouched for
}

TEST(UpdateCheckRequest, AnEmptyBaseAddressCannotStart) {
    UpdateCheck check("");
    int calls = 0;
    EXPECT_FALSE(check.Start([&](const UpdateResult&) { ++calls; }));
    EXPECT_FALSE(check.Poll());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(check.StartError(), update_text::kNoServer);
    // The ftp address is turned down by its scheme inside Start, so nothing is ever sent to that
    // port.
    UpdateCheck ftp("ftp://127.0.0.1:1");
    EXPECT_FALSE(ftp.Start([&](const UpdateResult&) { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ftp.StartError(), "The update server address of this build is not an http or https address:\nftp://127.0.0.1:1");
}

// Each case runs the whole way from Start to the callback over a real socket. The oversized bodies
// hold 70 * 1024 = 71680 filler bytes, past the limit of 65536. They come once with a
// Content-Length, which libcurl can refuse up front, and once without, where the bytes have to be
// counted as they arrive; both must give the same message. The last case shows that a short body
// without a length is still read to its end.
TEST(UpdateCheckRequest, AnswersOfALoopbackServer) {
    const struct {
        int http;
        std::string body;
        int status;
        std::string error;
        std::string version;
        bool withoutLength = false;
    } cases[] = {
        {200, R"({"version":"0.7.3","url":"https://h/u"})", UpdateResult::Newer, "", "0.7.3"},
        {200, R"({"version":"0.7.2"})", UpdateResult::UpToDate, "", "0.7.2"},
        {200, R"({"version":"0.6.9"})", UpdateResult::UpToDate, "", "0.6.9"},
        {200, R"({"version":"latest"})", UpdateResult::Failed, update_text::kMalformed, ""},
        {404, "missing", UpdateResult::Failed, "The update server returned an unexpected response (HTTP 404).", ""},
        // Redirects are not followed.
        {302, "", UpdateResult::Failed, "The update server returned an unexpected response (HTTP 302).", ""},
        // A body past 64 KiB fails the transfer, and says so, announced or not.
        {200, R"({"version":"0.9.0","pad":")" + std::string(70 * 1024, 'x') + "\"}", UpdateResult::Failed,
         update_text::kTooLarge, ""},
        {200, R"({"version":"0.9.0","pad":")" + std::string(70 * 1024, 'x') + "\"}", UpdateResult::Failed,
         update_text::kTooLarge, "", true},
        {200, R"({"version":"0.7.3","url":"https://h/u"})", UpdateResult::Newer, "", "0.7.3", true},
    };
    for (const auto& c : cases) {
        LoopbackServer server({c.http, c.body, 0, false, c.withoutLength});
        const std::vector<UpdateResult> results = CheckAgainst(server.BaseUrl());
        // An ASSERT rather than an EXPECT, because the lines below index results[0].
        ASSERT_EQ(results.size(), 1u) << c.http;
        EXPECT_EQ(results[0].status, c.status) << c.body.substr(0, 40);
        EXPECT_EQ(results[0].error, c.error) << c.body.substr(0, 40);
        // A failed check carries no version: FailedUpdate builds a fresh result, so "latest" is
        // not passed on.
        EXPECT_EQ(results[0].version, c.version);
        const std::string request = server.LastRequest();
        // rfind with position 0 can match only at the very start, so the request has to begin with
        // this line.
        EXPECT_EQ(request.rfind("GET /updates/v1/stable.json HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("Cache-Control: no-cache\r\n"), std::string::npos);
        EXPECT_NE(request.find("Accept: application/json\r\n"), std::string::npos);
    }
}

// The port was bound and closed just before, so the connection is refused, and that must be
// reported as an unreachable server, not as a timeout.
TEST(UpdateCheckRequest, AClosedPortIsUnreachable) {
    const std::vector<UpdateResult> results =
        CheckAgainst("http://127.0.0.1:" + std::to_string(LoopbackServer::ClosedPort()));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, UpdateResult::Failed);
    EXPECT_EQ(results[0].error, update_text::kUnreachable);
}

// The check gives up after 150 ms while the reply comes after 500 ms. Ending in less than 450 ms
// proves that it did not wait for the reply. The loop then polls for at least 100 * 8 = 800 ms,
// well past the moment of the reply, and the single result shows that the late answer was not
// reported.
TEST(UpdateCheckRequest, ASilentServerTimesOutOnceAndALateReplyIsDropped) {
    LoopbackServer server({200, R"({"version":"0.9.0"})", /*delayMs=*/500});
    std::vector<UpdateResult> results;
    UpdateCheck check(server.BaseUrl(), /*timeoutMs=*/150);
    ASSERT_TRUE(check.Start([&](const UpdateResult& r) { results.push_back(r); }));
    const auto start = std::chrono::steady_clock::now();
    Drive(check);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(450));
    // Past the server's reply: polling on changes nothing.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(check.Poll());
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, update_text::kTimeout);
}

TEST(UpdateCheckRequest, ACheckDestroyedInFlightNeverCallsBack) {
    LoopbackServer server({200, R"({"version":"0.9.0"})", /*delayMs=*/150});
    int calls = 0;
    {
        UpdateCheck check(server.BaseUrl(), 2000);
        ASSERT_TRUE(check.Start([&](const UpdateResult&) { ++calls; }));
        // Ten rounds of 5 ms take about 50 ms, less than the server's delay of 150 ms, so the
        // request is under way but unanswered when the block ends and destroys the check.
        for (int i = 0; i < 10; ++i) {
            check.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(check.InFlight());
    }
    // Long enough for the server to pass its delay, so a callback that had survived would show up
    // in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls, 0);
}

// The second Start replaces both the callback and the fetch of the first. The server handles one
// connection at a time, so the dropped one can hold it for its 300 ms before the second is served
// for another 300 ms; the timeout of 2000 ms leaves room for both.
TEST(UpdateCheckRequest, ARestartDropsTheEarlierCallback) {
    LoopbackServer slow({200, R"({"version":"0.9.0"})", /*delayMs=*/300});
    int first = 0;
    std::vector<UpdateResult> second;
    UpdateCheck check(slow.BaseUrl(), 2000);
    ASSERT_TRUE(check.Start([&](const UpdateResult&) { ++first; }));
    check.Poll();
    ASSERT_TRUE(check.Start([&](const UpdateResult& r) { second.push_back(r); }));
    Drive(check);
    EXPECT_EQ(first, 0);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].version, "0.9.0");
}
