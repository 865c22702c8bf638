#include "Tools/SearchTools.h"

#include "Tools/BlockingWorkExecutor.h"
#include "Tools/FileToolContext.h"
#include "Tools/ReadTool.h"
#include "Tools/SearchPattern.h"
#include "Files/SystemError.h"
#include "Tools/TextBudget.h"
#include "Tools/ToolTextResult.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/FileReading.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <system_error>
#include <vector>

namespace quix {

namespace {

namespace fs = std::filesystem;

constexpr const char* limitedNote = "\n[Search limited; narrow the path/pattern. Large/binary files and .git/node_modules/.build are skipped.]";
constexpr const char* skippedNote = "\n[Binary and >2 MiB files, .git/node_modules/.build are skipped by grep.]";

const JSON& argumentsObject(const JSON& arguments)
{
    static const JSON empty = JSON::Object {};
    return JSON::isObject(arguments) ? arguments : empty;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string joined;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0)
            joined += '\n';
        joined += lines[index];
    }
    return joined;
}

bool isPrunedName(const std::string& name)
{
    return name == ".git" || name == "node_modules" || name == ".build";
}

struct Candidate {
    std::string path;
    bool isFolder { false };
};

// The candidates of a find or grep call, sorted by path, with the way each is
// shown.
class SearchScope {
public:
    SearchScope(const BlockingWorkCancellation& cancellation, fs::path root)
        : root_(std::move(root))
    {
        std::error_code error;
        const fs::file_status status = fs::status(root_, error);
        if (error || !fs::exists(status))
            throw AgentError("missing_path", "Search path does not exist");
        const std::string rootText = root_.string();
        prefix_ = rootText.ends_with("/") ? rootText : rootText + "/";
        if (!fs::is_directory(status)) {
            candidates_.push_back({ rootText, false });
            return;
        }
        walk(cancellation);
        std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
    }

    [[nodiscard]] const std::vector<Candidate>& candidates() const { return candidates_; }
    // The walk ended before it had seen every entry: it reached the
    // candidate bound, or the enumeration failed on its way.
    [[nodiscard]] bool isLimited() const { return stoppedEarly_ || candidates_.size() >= SearchTools::maximumCandidates; }

    [[nodiscard]] std::string displayPath(const std::string& path) const
    {
        if (path.size() > prefix_.size() && path.starts_with(prefix_))
            return path.substr(prefix_.size());
        return fs::path(path).filename().string();
    }

private:
    void walk(const BlockingWorkCancellation& cancellation)
    {
        std::error_code error;
        fs::recursive_directory_iterator walker(root_, fs::directory_options::skip_permission_denied, error);
        if (error)
            throw AgentError("search_failed", "Cannot enumerate search path");
        for (const fs::recursive_directory_iterator end; walker != end; walker.increment(error)) {
            if (error) {
                stoppedEarly_ = true;
                break;
            }
            cancellation.check();
            const fs::directory_entry& entry = *walker;
            std::error_code typeError;
            const fs::file_type type = entry.symlink_status(typeError).type();
            if (isPrunedName(entry.path().filename().string())) {
                if (!typeError && type == fs::file_type::directory)
                    walker.disable_recursion_pending();
                continue;
            }
            if (!typeError && type == fs::file_type::symlink)
                continue;
            candidates_.push_back({ entry.path().string(), !typeError && type == fs::file_type::directory });
            if (candidates_.size() >= SearchTools::maximumCandidates)
                return;
        }
        // A failed step also ends the iterator, so the loop above may end
        // without seeing the error.
        if (error)
            stoppedEarly_ = true;
    }

    fs::path root_;
    std::string prefix_;
    std::vector<Candidate> candidates_;
    bool stoppedEarly_ { false };
};

struct SearchArguments {
    std::string pattern;
    std::int64_t limit { 0 };
    fs::path root;
};

SearchArguments searchArguments(const FileToolContext& context, const JSON& args)
{
    SearchArguments parsed;
    parsed.pattern = boundedStringParameter(JSON::member(args, "pattern"), "pattern", 4096);
    parsed.limit = boundedIntegerParameter(JSON::member(args, "limit"), 100, 2000);
    parsed.root = context.resolve(JSON::member(args, "path"), AllowMissingPath::Yes, SearchRoots::Yes);
    return parsed;
}

JSON searchAnswer(const std::vector<std::string>& lines, bool limited)
{
    const std::string joined = joinLines(lines);
    std::string text = utf8Prefix(joined, SearchTools::maximumAnswerBytes);
    if (static_cast<std::int64_t>(joined.size()) > SearchTools::maximumAnswerBytes)
        limited = true;
    text += limited ? limitedNote : skippedNote;
    return toolTextResult(std::move(text), false);
}

} // namespace

JSON SearchTools::list(const BlockingWorkCancellation& cancellation, const FileToolContext& context, const JSON& arguments)
{
    const JSON& args = argumentsObject(arguments);
    const std::int64_t limit = boundedIntegerParameter(JSON::member(args, "limit"), 200, 2000);
    const fs::path folder = context.resolve(JSON::member(args, "path"), AllowMissingPath::Yes, SearchRoots::Yes);

    // A folder may hold millions of entries: a cancelled call stops reading
    // them instead of finishing the listing first.
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    cancellation.check();
    fs::directory_iterator lister(folder, error);
    for (const fs::directory_iterator end; !error && lister != end; lister.increment(error)) {
        cancellation.check();
        entries.push_back(*lister);
    }
    if (error)
        throw SystemError(error.value(), "Cannot list " + folder.string());
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().native() < b.path().filename().native();
    });

    std::vector<std::string> lines;
    const std::size_t shown = std::min(entries.size(), static_cast<std::size_t>(limit));
    for (std::size_t index = 0; index < shown; ++index) {
        cancellation.check();
        std::string line = entries[index].path().filename().string();
        std::error_code typeError;
        if (entries[index].symlink_status(typeError).type() == fs::file_type::directory && !typeError)
            line += "/";
        lines.push_back(std::move(line));
    }
    std::string text = utf8Prefix(joinLines(lines), maximumAnswerBytes);
    if (entries.size() > shown)
        text += "\n[Truncated; " + std::to_string(entries.size()) + " entries]";
    return toolTextResult(std::move(text), false);
}

JSON SearchTools::find(const BlockingWorkCancellation& cancellation, const FileToolContext& context, const JSON& arguments)
{
    const SearchArguments parsed = searchArguments(context, argumentsObject(arguments));
    // fnmatch reads the pattern up to its first NUL byte.
    refuseNULBytes(parsed.pattern, "pattern");
    const SearchScope scope(cancellation, parsed.root);
    std::vector<std::string> lines;
    for (const Candidate& candidate : scope.candidates()) {
        if (static_cast<std::int64_t>(lines.size()) >= parsed.limit)
            break;
        cancellation.check();
        std::string shown = scope.displayPath(candidate.path);
        const std::string name = fs::path(candidate.path).filename().string();
        if (::fnmatch(parsed.pattern.c_str(), shown.c_str(), 0) == 0 || ::fnmatch(parsed.pattern.c_str(), name.c_str(), 0) == 0)
            lines.push_back(std::move(shown));
    }
    const bool reached = static_cast<std::int64_t>(lines.size()) >= parsed.limit;
    return searchAnswer(lines, reached || scope.isLimited());
}

JSON SearchTools::grep(const BlockingWorkCancellation& cancellation, const FileToolContext& context, const JSON& arguments)
{
    const JSON& args = argumentsObject(arguments);
    const SearchArguments parsed = searchArguments(context, args);
    const SearchScope scope(cancellation, parsed.root);
    const bool ignoreCase = JSON::member(args, "ignoreCase") == JSON(true);
    const bool literal = JSON::member(args, "literal") == JSON(true);
    SearchPattern expression(parsed.pattern, literal ? SearchPattern::Syntax::Literal : SearchPattern::Syntax::RegularExpression,
        ignoreCase ? SearchPattern::Case::Insensitive : SearchPattern::Case::Sensitive);

    // A literal text that must match case by case is found faster in the
    // whole file than line by line; the line is still checked by the engine.
    // memmem (the C library's two-way search) keeps that skipping linear in
    // the file's length whatever the text; a plain search may compare the
    // whole pattern at every byte.
    const bool skipsToLiteral = literal && !ignoreCase;

    std::vector<std::string> lines;
    // A line the engine could not decide, or the call's step budget spent.
    bool undecided = false;
    const auto reached = [&] { return static_cast<std::int64_t>(lines.size()) >= parsed.limit || expression.isExhausted(); };
    for (const Candidate& candidate : scope.candidates()) {
        if (reached())
            break;
        cancellation.check();
        if (candidate.isFolder)
            continue;
        std::string bytes;
        try {
            bytes = readRegularFile(candidate.path, maximumSearchedFileBytes);
        } catch (const std::exception&) {
            // Unreadable, special and oversized files are skipped on purpose;
            // the closing note says so.
            continue;
        }
        if (!Text::isValidUTF8(bytes))
            continue;
        const std::string shown = scope.displayPath(candidate.path);
        const std::string_view text = bytes;
        std::size_t position = 0;
        std::int64_t number = 1;
        while (!reached()) {
            std::size_t start = position;
            if (skipsToLiteral) {
                // Only a line holding the text can match: jump to the next
                // one, counting the line feeds passed over.
                const void* found = ::memmem(text.data() + position, text.size() - position, parsed.pattern.data(), parsed.pattern.size());
                if (!found)
                    break;
                const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
                const std::size_t newline = text.rfind('\n', at);
                start = newline == std::string_view::npos ? 0 : newline + 1;
                number += std::count(text.begin() + static_cast<std::ptrdiff_t>(position), text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
            }
            const std::size_t end = text.find('\n', start);
            const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            cancellation.check();
            switch (expression.search(line)) {
            case SearchPattern::Search::found:
                lines.push_back(shown + ":" + std::to_string(number) + ": " + utf8Prefix(line, maximumShownLineBytes));
                break;
            case SearchPattern::Search::notFound:
                break;
            case SearchPattern::Search::limitReached:
                undecided = true;
                break;
            }
            if (end == std::string_view::npos)
                break;
            position = end + 1;
            ++number;
        }
    }
    return searchAnswer(lines, reached() || undecided || scope.isLimited());
}

JSON FileToolJob::run(const BlockingWorkCancellation& cancellation, const FileToolContext& context,
    const std::string& name, const JSON& arguments)
{
    if (name == "read")
        return ReadTool::run(cancellation, context, arguments);
    if (name == "ls")
        return SearchTools::list(cancellation, context, arguments);
    if (name == "find")
        return SearchTools::find(cancellation, context, arguments);
    if (name == "grep")
        return SearchTools::grep(cancellation, context, arguments);
    throw AgentError("tool_unavailable", "Unsupported file tool");
}

} // namespace quix
