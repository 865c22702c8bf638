#pragma once

// Small helpers shared by the journal tests: whole-file reads and writes,
// bindings, and hand-written journal lines.

#include "Values/JSON.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quix::test {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

inline void appendFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream stream(path, std::ios::binary | std::ios::app);
    stream << bytes;
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            if (start < text.size())
                lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// A provider binding of the shape the host stores.
inline JSON binding(const std::string& model)
{
    return JSON::makeObject({
        { "api", "responses" },
        { "endpointSHA256", std::string(64, 'a') },
        { "model", model },
        { "provider", "openai" },
    });
}

inline std::string headerLine(const std::string& sessionID)
{
    return R"({"cwd":"/work","id":")" + sessionID + R"(","timestamp":"2026-03-05T09:04:00Z","type":"session","version":3})";
}

inline std::string markerLine(const std::string& id, const std::string& parent, const std::string& kind = "quix-app.native.v1")
{
    return R"({"customType":")" + kind + R"(","data":{"binding":{"model":"m1"},"version":1},"id":")" + id
        + R"(","parentId":)" + parent + R"(,"timestamp":"2026-03-05T09:04:00Z","type":"custom"})";
}

inline std::string messageLine(const std::string& id, const std::string& parent)
{
    return R"({"id":")" + id + R"(","message":{"content":[{"text":"hi","type":"text"}],"role":"user"},"parentId":)"
        + parent + R"(,"timestamp":"2026-03-05T09:04:01Z","type":"message"})";
}

inline std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace quix::test
