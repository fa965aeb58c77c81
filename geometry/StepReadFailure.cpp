#include "geometry/StepReadFailure.h"

#include "geometry/InputFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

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
    if (readerDied)
        return prefix + "the reader stopped on " + name +
               ": the file is damaged or holds entities that refer to themselves.";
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
