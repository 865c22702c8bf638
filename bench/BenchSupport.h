#pragma once

// Inputs the benchmarks generate for themselves. They are shared so that two
// benchmarks given the same seed see the same bytes; changing any of them
// changes what every benchmark using it measures.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace quix::bench {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : state_(seed)
    {
    }

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    // Uniform in [0, 1), from the top 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

inline constexpr std::string_view codeWords[] = {
    "the", "session", "journal", "returns", "a", "value", "with", "every", "tool", "call", "and", "its",
    "result", "file", "src/main.cpp", "line", "function", "error:", "warning", "build", "test", "passed",
    "if", "(x", "==", "0)", "{", "}", "return;", "\"quoted\"", "auto&", "std::string", "path\\to",
    "/home/user/project", "résumé", "über", "→", "✓", "日本語",
};

// Prose and code: mostly ASCII words, some non-ASCII, and characters that
// need escapes (newlines, tabs, quotation marks, backslashes).
inline std::string codeProse(Random& random, std::size_t length)
{
    std::string text;
    text.reserve(length + 32);
    while (text.size() < length) {
        text += codeWords[random.below(std::size(codeWords))];
        std::uint64_t gap = random.below(20);
        text += gap == 0 ? "\n" : gap == 1 ? "\t" : " ";
    }
    return text;
}

inline constexpr std::string_view chatWords[] = {
    "the", "build", "fails", "in", "src/main.cpp", "because", "a", "header", "is", "missing", "so", "I",
    "will", "read", "file", "and", "run", "tests", "again", "résumé", "→", "✓", "passed", "line", "42",
};

// What an agent says in a chat: words and now and then a new line.
inline std::string chatProse(Random& random, std::size_t length)
{
    std::string text;
    while (text.size() < length) {
        text += chatWords[random.below(std::size(chatWords))];
        text += random.below(12) == 0 ? "\n" : " ";
    }
    return text;
}

// A private temporary folder for a whole run, made under QUIX_BENCH_DIR
// (default $TMPDIR, else /tmp) and removed with everything in it when
// destroyed. Held in a function-local static, it is made on first use and
// removed at exit, after the statics made later that may still hold files
// in it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view name)
    {
        std::string pattern = (parent() / (std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = pattern;
    }

    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    static std::filesystem::path parent()
    {
        if (const char* dir = std::getenv("QUIX_BENCH_DIR"))
            return dir;
        if (const char* dir = std::getenv("TMPDIR"))
            return dir;
        return "/tmp";
    }

    std::filesystem::path path_;
};

} // namespace quix::bench
