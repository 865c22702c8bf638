#include "Platform/UI/FontLibrary.h"

#include "Platform/UI/Font.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <set>
#include <system_error>

namespace quix::app {

std::vector<std::filesystem::path> registerBundledFonts(const std::filesystem::path& folder)
{
    static std::set<std::filesystem::path> loaded;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string extension = entry->path().extension().string();
        if (extension == ".otf" || extension == ".ttf" || extension == ".ttc")
            files.push_back(entry->path());
    }
    if (error)
        return { folder };
    // In name order, so that every start registers the faces alike.
    std::sort(files.begin(), files.end());
    std::vector<std::filesystem::path> failed;
    for (const std::filesystem::path& file : files) {
        if (loaded.contains(file))
            continue;
        if (QFontDatabase::addApplicationFont(QString::fromStdString(file.string())) < 0) {
            failed.push_back(file);
            continue;
        }
        loaded.insert(file);
    }
    return failed;
}

std::vector<std::string> missingFontFamilies()
{
    std::vector<std::string> wanted { systemFontFamily, tabularDigitsFontFamily, monospacedFontFamily,
        serifFontFamily };
    for (const char* fallback : fallbackFontFamilies)
        wanted.emplace_back(fallback);
    const QStringList families = QFontDatabase::families();
    std::vector<std::string> missing;
    for (const std::string& family : wanted)
        if (!families.contains(QString::fromStdString(family)))
            missing.push_back(family);
    return missing;
}

} // namespace quix::app
