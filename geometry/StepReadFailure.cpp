#include "geometry/StepReadFailure.h"

#include "geometry/InputFile.h"
#include "geometry/TypedNumber.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Enough for any header and for the end marker of the file.
constexpr size_t kProbeBytes = 65536;

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.filename().string() + "\""; }

std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The first and the last bytes of the file (each up to kProbeBytes); false when it
// cannot be read, with errno kept.
bool ReadEnds(const std::filesystem::path& path, std::string& head, std::string& tail, uintmax_t& size) {
    // Never waits on a pipe put under the name since it was looked at.
    InputFile file;
    if (!file.Open(path)) return false;
    std::istream& in = file.Stream();
    size = file.Size();
    head.assign(size_t(std::min<uintmax_t>(size, kProbeBytes)), '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    tail.clear();
    if (size > kProbeBytes) {
        in.clear();
        in.seekg(std::streamoff(size - kProbeBytes));
        tail.assign(kProbeBytes, '\0');
        in.read(tail.data(), std::streamsize(tail.size()));
        tail.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    } else {
        tail = head;
    }
    return true;
}

bool BeginsAsStep(const std::string& head) {
    size_t at = head.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
    return Upper(head.substr(at, 12)) == "ISO-10303-21";
}

// The line of the reader's report ("Line 764"), or 0. The reader's count runs one
// ahead: it names line 4 for the end of a three-line file.
long ReportedLine(const std::string& report) {
    const size_t at = report.find("Line ");
    if (at == std::string::npos) return 0;
    return std::max(0L, std::strtol(report.c_str() + at + 5, nullptr, 10) - 1);
}

// The reader's words after its prefix and before its closing stars.
std::string ReportWords(const std::string& report) {
    std::string words = report;
    for (const char* marker : {"Incorrect syntax: ", "Undefined Parsing: ", "StepFile : "}) {
        const size_t at = words.find(marker);
        if (at != std::string::npos) {
            words = words.substr(at + std::strlen(marker));
            break;
        }
    }
    const size_t stars = words.find("****");
    if (stars != std::string::npos) words.resize(stars);
    while (!words.empty() && std::isspace(static_cast<unsigned char>(words.back()))) words.pop_back();
    while (!words.empty() && std::isspace(static_cast<unsigned char>(words.front()))) words.erase(0, 1);
    return words;
}

std::string SchemaIn(const std::string& head) {
    const std::string upper = Upper(head);
    const size_t data = upper.find("DATA;");
    const size_t at = upper.find("FILE_SCHEMA");
    if (at == std::string::npos || (data != std::string::npos && at > data)) return {};
    const size_t open = upper.find('\'', at);
    if (open == std::string::npos) return {};
    size_t end = open + 1;
    while (end < upper.size() && upper[end] != '\'' && upper[end] != '{' &&
           !std::isspace(static_cast<unsigned char>(upper[end])))
        ++end;
    return upper.substr(open + 1, end - open - 1);
}

// Chains at least this deep are named as such when the reader dies on a file without a
// cycle: ordinary files nest their entities a few dozen deep.
constexpr uint64_t kDeepChain = 1000;

// The most entities and references a scan holds (about 40 bytes an entity and 8 a
// reference at most), so that telling why the reader died never costs the program much.
// The scan runs in the program, on the caller's thread: a few hundred MB at the most.
constexpr size_t kMostScannedEntities = size_t(4) << 20;
constexpr size_t kMostScannedReferences = size_t(16) << 20;

// The entities of a file's instances ("#12=...;") and the entity numbers each refers to.
struct ReferenceLists {
    std::vector<uint64_t> ids;
    std::vector<uint32_t> firstTarget{0};  // entity k refers to targets[firstTarget[k], firstTarget[k + 1])
    std::vector<uint64_t> targets;
};

// False when the file cannot be read or passes the scan's bounds.
bool ReadReferenceLists(const std::filesystem::path& path, ReferenceLists& lists) {
    InputFile file;
    if (!file.Open(path)) return false;
    std::istream& in = file.Stream();
    bool inString = false, inComment = false, inNumber = false, statementHasEntity = false, sawEquals = false;
    char previous = 0;
    uint64_t number = 0;
    // Whether the number being read is the statement's first, the entity it defines.
    bool numberIsFirst = false;
    const auto endNumber = [&]() -> bool {
        inNumber = false;
        if (numberIsFirst) return true;  // decided at '='
        if (!statementHasEntity) return true;
        if (lists.targets.size() >= kMostScannedReferences) return false;
        lists.targets.push_back(number);
        return true;
    };
    std::vector<char> chunk(size_t(1) << 20);
    uint64_t pendingFirst = 0;
    bool pending = false;  // a first number seen, its '=' not yet
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            const char c = chunk[size_t(i)];
            if (inComment) {
                if (previous == '*' && c == '/') inComment = false;
                previous = c == '/' ? 0 : c;
                continue;
            }
            if (inString) {
                if (c == '\'') inString = false;  // a doubled quote reopens at once
                previous = c;
                continue;
            }
            if (inNumber) {
                if (c >= '0' && c <= '9') {
                    number = number * 10 + uint64_t(c - '0');
                    continue;
                }
                if (numberIsFirst) {
                    pending = true;
                    pendingFirst = number;
                    inNumber = false;
                } else if (!endNumber()) {
                    return false;
                }
            }
            if (pending && c == '=') {
                pending = false;
                if (lists.ids.size() >= kMostScannedEntities) return false;
                lists.ids.push_back(pendingFirst);
                statementHasEntity = true;
                sawEquals = true;
                previous = c;
                continue;
            }
            if (pending && !std::isspace(static_cast<unsigned char>(c))) pending = false;
            if (previous == '/' && c == '*') {
                inComment = true;
                previous = 0;
                continue;
            }
            if (c == '\'') {
                inString = true;
            } else if (c == '#') {
                inNumber = true;
                number = 0;
                numberIsFirst = !sawEquals && !statementHasEntity;
            } else if (c == ';') {
                if (statementHasEntity) lists.firstTarget.push_back(uint32_t(lists.targets.size()));
                statementHasEntity = sawEquals = pending = false;
            }
            previous = c;
        }
    }
    // An instance cut short by the end of the file still counts.
    if (inNumber && !numberIsFirst && !endNumber()) return false;
    if (statementHasEntity) lists.firstTarget.push_back(uint32_t(lists.targets.size()));
    return lists.firstTarget.size() == lists.ids.size() + 1;
}

}  // namespace

StepReferences ScanStepReferences(const std::filesystem::path& path) {
    StepReferences result;
    ReferenceLists lists;
    if (!ReadReferenceLists(path, lists)) return result;
    const size_t n = lists.ids.size();
    // Entity numbers to their places, sorted for lookup; the targets become places in turn.
    std::vector<std::pair<uint64_t, uint32_t>> index(n);
    for (size_t k = 0; k < n; ++k) index[k] = {lists.ids[k], uint32_t(k)};
    lists.ids = {};
    std::sort(index.begin(), index.end());
    std::vector<uint64_t>& targets = lists.targets;
    for (uint64_t& target : targets) {
        const auto found = std::lower_bound(index.begin(), index.end(), std::make_pair(target, uint32_t(0)));
        target = found != index.end() && found->first == target ? found->second : UINT32_MAX;
    }
    index = {};
    // Depth-first without recursion: a file can nest deeper than any stack.
    enum : uint8_t { kNew, kOpen, kDone };
    std::vector<uint8_t> state(n, kNew);
    std::vector<uint32_t> depth(n, 1);
    std::vector<std::pair<uint32_t, uint32_t>> stack;  // entity, next target
    for (size_t root = 0; root < n && !result.cycle; ++root) {
        if (state[root] != kNew) continue;
        state[root] = kOpen;
        stack.emplace_back(uint32_t(root), lists.firstTarget[root]);
        while (!stack.empty() && !result.cycle) {
            auto& [entity, next] = stack.back();
            if (next < lists.firstTarget[entity + 1]) {
                const uint32_t target = uint32_t(targets[next++]);
                if (target == UINT32_MAX) continue;
                if (state[target] == kOpen) {
                    result.cycle = true;
                } else if (state[target] == kNew) {
                    state[target] = kOpen;
                    stack.emplace_back(target, lists.firstTarget[target]);
                } else {
                    depth[entity] = std::max(depth[entity], depth[target] + 1);
                }
                continue;
            }
            state[entity] = kDone;
            const uint32_t reached = depth[entity];
            result.depth = std::max<uint64_t>(result.depth, reached);
            stack.pop_back();
            if (!stack.empty()) depth[stack.back().first] = std::max(depth[stack.back().first], reached + 1);
        }
    }
    result.entities = n;
    result.scanned = true;
    return result;
}

namespace {

// Why the reader died on a complete file: a cycle of references, a chain deeper than the
// reader can follow, or neither.
std::string ReaderDiedText(const std::filesystem::path& path) {
    const std::string stopped = "STEP read failed: the reader stopped on " + Quoted(path) + ": ";
    const StepReferences refs = ScanStepReferences(path);
    if (refs.cycle) return stopped + "the file is damaged or holds entities that refer to themselves.";
    // Unscanned (past the scan's bounds) tells nothing of cycles.
    if (!refs.scanned) return stopped + "the file is damaged or uses its entities in a way the reader cannot follow.";
    if (refs.depth >= kDeepChain)
        return stopped + "its entities refer to one another in a chain " + WithThousands(refs.depth) +
               " deep, deeper than the reader can follow.";
    return stopped + "the file is damaged or uses its entities in a way the reader cannot follow.";
}

}  // namespace

std::string StepReadFailureText(const std::filesystem::path& path, const std::string& readerReport,
                                bool readerDied) {
    const std::string prefix = "STEP read failed: ";
    const std::string name = Quoted(path);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return prefix + name + " does not exist.";
    if (std::filesystem::is_directory(status)) return prefix + name + " is a folder, not a file.";
    if (!std::filesystem::is_regular_file(status)) {
        const std::string kind = NonRegularFileKind(path);
        return prefix + name + " is " + (kind.empty() ? std::string("not a regular file.") : kind + ", not a regular file.");
    }
    std::string head, tail;
    uintmax_t size = 0;
    errno = 0;
    if (!ReadEnds(path, head, tail, size)) {
        const std::string reason = errno != 0 ? std::strerror(errno) : "unreadable";
        return prefix + name + " could not be opened (" + reason + ").";
    }
    if (size == 0) return prefix + name + " is empty.";
    if (!BeginsAsStep(head))
        return prefix + name + " is not a STEP file: a STEP file begins with ISO-10303-21.";
    const long line = ReportedLine(readerReport);
    const std::string at = line > 0 ? " at line " + std::to_string(line) : "";
    const bool endsEarly = readerReport.find("unexpected end of file") != std::string::npos ||
                           Upper(tail).find("END-ISO-10303-21") == std::string::npos;
    if (endsEarly) return prefix + name + " is truncated: it ends" + at + ", before its data is complete.";
    if (readerDied) return ReaderDiedText(path);
    const std::string words = ReportWords(readerReport);
    if (words.empty()) return prefix + name + " could not be read.";
    if (readerReport.find("Incorrect syntax") != std::string::npos)
        return prefix + name + " has a syntax error" + at + " (" + words + ").";
    return prefix + name + " could not be read (" + words + ").";
}

std::string StepFileSchema(const std::filesystem::path& path) {
    std::string head, tail;
    uintmax_t size = 0;
    if (!ReadEnds(path, head, tail, size)) return {};
    return SchemaIn(head);
}

bool IsReadableStepSchema(const std::string& schema) {
    const std::string upper = Upper(schema);
    for (const char* known : {"AUTOMOTIVE_DESIGN", "CONFIG_CONTROL_DESIGN", "AP203", "AP214", "AP242"})
        if (upper.rfind(known, 0) == 0) return true;
    return false;
}

std::string StepNoShapeText(const std::filesystem::path& path) {
    const std::string schema = StepFileSchema(path);
    if (!schema.empty() && !IsReadableStepSchema(schema))
        return "STEP read failed: " + Quoted(path) + " uses the schema " + schema +
               ", which the reader does not support (it reads AP203, AP214 and AP242).";
    return "STEP transfer produced null shape.";
}
