// The kit gallery in a real window on a virtual X display: the window is
// shown, the screen is captured to a PNG (kept where
// QUIX_KIT_GALLERY_SCREENSHOT says, else in the working folder) and the
// picture is checked to hold the gallery: both panes' backgrounds and more
// than a handful of colours drawn over them.

#include "Shell/KitGallery.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/FontLibrary.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace quix::app::shell {
namespace {

// Within a step or two of rounding in every channel.
bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

QRgb surfacePixel(const Appearance& appearance)
{
    const ColorComponents c = QuixKit::surface().resolved(appearance);
    const auto channel = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    return qRgb(channel(c.red), channel(c.green), channel(c.blue));
}

TEST(KitGalleryScreenshot, ShowsBothAppearancesOnScreen)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "QuixKitGalleryScreenshot";
    char* argv[] = { name, nullptr };
    SystemClock clock;
    Application application(argc, argv, clock);
    EXPECT_TRUE(registerBundledFonts(QUIX_KIT_GALLERY_FONTS).empty());

    const std::unique_ptr<Window> window = makeKitGalleryWindow();
    window->makeKeyAndOrderFront();

    // The window is on screen once some row shows the light pane's
    // background and, one pane's width to the right, the dark pane's.
    const auto* gallery = dynamic_cast<const KitGalleryView*>(window->contentView());
    ASSERT_NE(gallery, nullptr);
    const int paneWidth = static_cast<int>(gallery->light().intrinsicContentSize().width);
    const QRgb light = surfacePixel(Appearance::aqua());
    const QRgb dark = surfacePixel(Appearance::darkAqua());
    QImage screen;
    bool shown = false;
    for (int attempt = 0; attempt < 200 && !shown; ++attempt) {
        QCoreApplication::processEvents();
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (int y = 0; y < screen.height() && !shown; y += 8)
            for (int x = 0; x + paneWidth < screen.width() && !shown; ++x)
                shown = near(screen.pixel(x, y), light) && near(screen.pixel(x + paneWidth, y), dark);
        if (!shown)
            QThread::msleep(50);
    }
    const char* kept = std::getenv("QUIX_KIT_GALLERY_SCREENSHOT");
    const QString path = kept ? QString::fromUtf8(kept) : QStringLiteral("kit-gallery.png");
    ASSERT_TRUE(screen.save(path, "PNG"));
    ASSERT_TRUE(shown) << "the gallery's two panes (" << std::hex << light << ", " << dark
                       << ") did not appear; see " << path.toStdString();

    // The saved file reads back as the picture, and the gallery's views drew
    // something over the backgrounds.
    QImage saved;
    ASSERT_TRUE(saved.load(path, "PNG"));
    EXPECT_EQ(saved.size(), screen.size());
    std::set<QRgb> colours;
    for (int y = 0; y < saved.height(); y += 2)
        for (int x = 0; x < saved.width(); x += 2)
            colours.insert(saved.pixel(x, y));
    EXPECT_GT(colours.size(), 50u);
}

} // namespace
} // namespace quix::app::shell
