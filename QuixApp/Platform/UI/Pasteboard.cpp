#include "Platform/UI/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <utility>

namespace quix::app {

namespace {

constexpr std::string_view privatePrefix = "application/x-quix-";

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> publicTypes { {
    { PasteboardType::string, "text/plain" },
    { PasteboardType::html, "text/html" },
    { PasteboardType::rtf, "text/rtf" },
    { PasteboardType::png, "image/png" },
    { PasteboardType::tiff, "image/tiff" },
    { PasteboardType::jpeg, "image/jpeg" },
    { PasteboardType::pdf, "application/pdf" },
    { PasteboardType::fileURL, "text/uri-list" },
    { PasteboardType::url, "text/x-moz-url" },
} };

// Counted from the clipboard's own change signal, so other applications'
// copies count too.
std::atomic<std::int64_t> changes { 0 };

QClipboard& clipboard()
{
    assert(QGuiApplication::instance());
    return *QGuiApplication::clipboard();
}

} // namespace

Pasteboard::Pasteboard()
{
    QObject::connect(&clipboard(), &QClipboard::dataChanged, [] { ++changes; });
}

Pasteboard& Pasteboard::general()
{
    static Pasteboard pasteboard;
    return pasteboard;
}

std::string Pasteboard::mimeTypeFor(std::string_view typeIdentifier)
{
    for (const auto& [identifier, mime] : publicTypes)
        if (identifier == typeIdentifier)
            return std::string(mime);
    return std::string(privatePrefix) + std::string(typeIdentifier);
}

std::optional<std::string> Pasteboard::typeIdentifierFor(std::string_view mimeType)
{
    for (const auto& [identifier, mime] : publicTypes)
        if (mime == mimeType)
            return std::string(identifier);
    if (mimeType.starts_with(privatePrefix) && mimeType.size() > privatePrefix.size())
        return std::string(mimeType.substr(privatePrefix.size()));
    return std::nullopt;
}

std::int64_t Pasteboard::changeCount() const
{
    return changes.load();
}

std::int64_t Pasteboard::clearContents()
{
    clipboard().clear();
    return changeCount();
}

void Pasteboard::setContents(const std::vector<std::pair<std::string, std::string>>& representations)
{
    auto* mime = new QMimeData();
    for (const auto& [type, bytes] : representations)
        mime->setData(QString::fromStdString(mimeTypeFor(type)), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    clipboard().setMimeData(mime);
}

void Pasteboard::setString(const std::string& text, std::string_view type)
{
    setContents({ { std::string(type), text } });
}

void Pasteboard::setFilePaths(const std::vector<std::string>& paths)
{
    auto* mime = new QMimeData();
    QList<QUrl> urls;
    for (const auto& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    mime->setUrls(urls);
    clipboard().setMimeData(mime);
}

std::vector<std::string> Pasteboard::types() const
{
    std::vector<std::string> result;
    const QMimeData* mime = clipboard().mimeData();
    if (!mime)
        return result;
    for (const QString& format : mime->formats()) {
        auto identifier = typeIdentifierFor(format.toStdString());
        if (identifier && std::find(result.begin(), result.end(), *identifier) == result.end())
            result.push_back(std::move(*identifier));
    }
    return result;
}

std::optional<std::string> Pasteboard::data(std::string_view type) const
{
    const QMimeData* mime = clipboard().mimeData();
    const QString format = QString::fromStdString(mimeTypeFor(type));
    if (!mime || !mime->hasFormat(format))
        return std::nullopt;
    const QByteArray bytes = mime->data(format);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> Pasteboard::string(std::string_view type) const
{
    return data(type);
}

std::vector<std::string> Pasteboard::filePaths() const
{
    std::vector<std::string> paths;
    const QMimeData* mime = clipboard().mimeData();
    if (!mime)
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace quix::app
