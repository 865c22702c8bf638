#include "Platform/UI/SymbolImage.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/QtConversions.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

// The symbol resource lives in this static library; nothing refers to its
// registration unless something calls it. At global scope: the macro
// declares the registration function in the enclosing namespace.
static void registerSymbolResource()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(symbols); });
}

namespace quix::app {

namespace {

constexpr double gridUnits = 24;
constexpr double paddingUnits = 2;
constexpr double unitsPerPoint = gridUnits - 2 * paddingUnits;   // the alignment rectangle's side

const std::map<std::string, std::string, std::less<>>& symbolTable()
{
    static const std::map<std::string, std::string, std::less<>> table = [] {
        registerSymbolResource();
        std::map<std::string, std::string, std::less<>> rows;
        QFile file(":/symbols/symbol-icons.tsv");
        if (!file.open(QIODevice::ReadOnly))
            return rows;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 2)
                rows.emplace(fields[0].toStdString(), fields[1].trimmed().toStdString());
        }
        return rows;
    }();
    return table;
}

QString iconPath(const std::string& icon)
{
    return QString(":/symbols/%1.svg").arg(QString::fromStdString(icon));
}

// The icon as a coverage mask: opaque black where it is drawn.
QImage renderMask(const std::string& icon, double strokeWidth, int pixelsWide, int pixelsHigh)
{
    using Key = std::tuple<std::string, double, int, int>;
    static std::mutex mutex;
    static std::map<Key, QImage> masks;
    constexpr std::size_t cacheLimit = 512;
    const Key key { icon, strokeWidth, pixelsWide, pixelsHigh };
    std::lock_guard lock(mutex);
    if (auto found = masks.find(key); found != masks.end())
        return found->second;

    QFile file(iconPath(icon));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    svg.replace("stroke-width=\"2\"", QByteArray("stroke-width=\"") + QByteArray::number(strokeWidth) + '"');
    svg.replace("currentColor", "#000000");
    QSvgRenderer renderer(svg);
    QImage mask(pixelsWide, pixelsHigh, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixelsWide, pixelsHigh));
    }
    if (masks.size() >= cacheLimit)
        masks.clear();
    masks.emplace(key, mask);
    return mask;
}

QImage tinted(QImage mask, const ColorComponents& color)
{
    QPainter painter(&mask);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(mask.rect(), toQt(color));
    return mask;
}

} // namespace

double symbolStrokeWidth(FontWeight weight)
{
    // The icon set is drawn at 2 units; a regular symbol is a little lighter,
    // as text of regular weight is beside bold.
    switch (weight) {
    case FontWeight::UltraLight:
        return 1;
    case FontWeight::Thin:
        return 1.25;
    case FontWeight::Light:
        return 1.5;
    case FontWeight::Regular:
        return 1.75;
    case FontWeight::Medium:
        return 2;
    case FontWeight::Semibold:
        return 2.25;
    case FontWeight::Bold:
        return 2.5;
    case FontWeight::Heavy:
        return 2.75;
    case FontWeight::Black:
        return 3;
    }
    return 1.75;
}

std::optional<std::string> symbolIconName(std::string_view name)
{
    const auto& table = symbolTable();
    if (auto found = table.find(name); found != table.end())
        return found->second;
    return std::nullopt;
}

std::vector<std::string> mappedSymbolNames()
{
    std::vector<std::string> names;
    for (const auto& [name, icon] : symbolTable())
        names.push_back(name);
    return names;
}

SymbolImage::SymbolImage(std::string name, std::string icon, SymbolConfiguration configuration)
    : name_(std::move(name))
    , icon_(std::move(icon))
    , configuration_(configuration)
{
}

std::optional<SymbolImage> SymbolImage::named(std::string_view name, SymbolConfiguration configuration)
{
    std::optional<std::string> icon = symbolIconName(name);
    if (!icon || !QFile::exists(iconPath(*icon)))
        return std::nullopt;
    if (!(configuration.pointSize > 0))
        configuration.pointSize = SymbolConfiguration {}.pointSize;
    return SymbolImage(std::string(name), std::move(*icon), configuration);
}

Size SymbolImage::size() const
{
    const double side = configuration_.pointSize * gridUnits / unitsPerPoint;
    return { side, side };
}

Rect SymbolImage::alignmentRect() const
{
    const double padding = configuration_.pointSize * paddingUnits / unitsPerPoint;
    return { padding, padding, configuration_.pointSize, configuration_.pointSize };
}

double SymbolImage::strokeWidth() const
{
    return symbolStrokeWidth(configuration_.weight);
}

Image SymbolImage::image(double scale, const Color& color) const
{
    if (!(scale > 0))
        return {};
    const Size points = size();
    const int wide = static_cast<int>(std::ceil(points.width * scale - 1e-9));
    const int high = static_cast<int>(std::ceil(points.height * scale - 1e-9));
    const QImage mask = renderMask(icon_, strokeWidth(), wide, high);
    if (mask.isNull())
        return {};
    return Image(tinted(mask, color.resolved()), scale);
}

void SymbolImage::draw(GraphicsContext& context, const Rect& rect, const Color& color) const
{
    const Rect r = rect.standardized();
    if (r.size.width <= 0 || r.size.height <= 0)
        return;
    // Rendered at the pixels the rectangle covers on the device, so that a
    // symbol under a scaled transform is as sharp as one that is not.
    const AffineTransform t = context.transform();
    const double userScale = std::sqrt(std::abs(t.a * t.d - t.b * t.c));
    const double pixelsPerPoint = context.backingScale() * (userScale > 0 ? userScale : 1);
    const int wide = std::max(1, static_cast<int>(std::ceil(r.size.width * pixelsPerPoint - 1e-9)));
    const int high = std::max(1, static_cast<int>(std::ceil(r.size.height * pixelsPerPoint - 1e-9)));
    const QImage mask = renderMask(icon_, strokeWidth(), wide, high);
    if (mask.isNull())
        return;
    context.drawImage(Image(tinted(mask, color.resolved()), pixelsPerPoint), r);
}

} // namespace quix::app
