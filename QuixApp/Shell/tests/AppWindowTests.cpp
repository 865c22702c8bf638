// The application as a user meets it: started on a real (virtual) X display,
// it opens the workspace window with the palette's sidebar and canvas, and
// the Quit command typed on the keyboard ends it cleanly. Run under
// xvfb-run; the test is its own X client, reads the screen and types through
// the XTest extension.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#ifndef QUIX_APP_EXECUTABLE
#error "QUIX_APP_EXECUTABLE names the application under test"
#endif

namespace {

using namespace std::chrono_literals;

struct Palette {
    QRgb sidebar;
    QRgb canvas;
    QRgb hairline; // the hairline over the canvas
};

// The kit's light and dark values; the hairline is black at 7 % (white at
// 9 %) over the canvas.
const Palette light { qRgb(0xF6, 0xF1, 0xEA), qRgb(0xFC, 0xF9, 0xF5), qRgb(234, 232, 228) };
const Palette dark { qRgb(0x1E, 0x1B, 0x18), qRgb(0x26, 0x22, 0x1E), qRgb(58, 54, 50) };

bool near(QRgb a, QRgb b, int tolerance = 1)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

struct Sidebar {
    const Palette* palette;
    int left;  // first column of the sidebar fill
    int width; // columns of sidebar fill before the hairline
};

// Looks along one row of the screen for a run of sidebar fill followed by the
// hairline and the canvas.
std::optional<Sidebar> findSidebar(const QImage& screen, int row)
{
    for (const Palette* palette : { &light, &dark }) {
        int x = 0;
        while (x < screen.width() && screen.pixel(x, row) != palette->sidebar)
            ++x;
        const int left = x;
        while (x < screen.width() && screen.pixel(x, row) == palette->sidebar)
            ++x;
        if (x == left || x + 1 >= screen.width())
            continue;
        if (near(screen.pixel(x, row), palette->hairline) && screen.pixel(x + 1, row) == palette->canvas)
            return Sidebar { palette, left, x - left };
    }
    return std::nullopt;
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void typeChord(Display* display, KeySym modifier, KeySym key)
{
    const KeyCode modifierCode = XKeysymToKeycode(display, modifier);
    const KeyCode keyCode = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, modifierCode, True, 0);
    XTestFakeKeyEvent(display, keyCode, True, 0);
    XTestFakeKeyEvent(display, keyCode, False, 0);
    XTestFakeKeyEvent(display, modifierCode, False, 0);
    XFlush(display);
}

TEST(QuixAppWindow, OpensWithThePaletteAndQuitsWithTheQuitCommand)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    int argc = 1;
    char name[] = "QuixAppWindowTests";
    char* argv[] = { name, nullptr };
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication application(argc, argv);

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
    environment.insert("XDG_STATE_HOME", home.path() + "/state");
    environment.insert("XDG_DATA_HOME", home.path() + "/data");
    environment.insert("XDG_CACHE_HOME", home.path() + "/cache");
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("QUIX_APP_TESTING");
    environment.remove("DBUS_SESSION_BUS_ADDRESS");

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QUIX_APP_EXECUTABLE, {});
    ASSERT_TRUE(app.waitForStarted(10000));

    // The window appears within a few seconds.
    std::optional<Sidebar> sidebar;
    QImage screen;
    const int row = QGuiApplication::primaryScreen()->geometry().height() / 2;
    for (int attempt = 0; attempt < 200 && !sidebar; ++attempt) {
        screen = grabScreen();
        sidebar = findSidebar(screen, row);
        if (!sidebar)
            QThread::msleep(50);
    }
    // For a look at what the test saw.
    if (const char* keep = std::getenv("QUIX_APP_WINDOW_SCREENSHOT"))
        screen.save(keep);
    ASSERT_TRUE(sidebar) << "no sidebar fill followed by the hairline on row " << row;
    // The sidebar is its default width, with the hairline right after it.
    EXPECT_EQ(sidebar->width, 300);
    // The chrome strip above carries the same backgrounds at the same width.
    int top = row;
    while (top > 0 && screen.pixel(sidebar->left + 100, top - 1) == sidebar->palette->sidebar)
        --top;
    const int chromeRow = top + 30;
    EXPECT_EQ(screen.pixel(sidebar->left + 150, chromeRow), sidebar->palette->sidebar);
    EXPECT_TRUE(near(screen.pixel(sidebar->left + 300, chromeRow), sidebar->palette->hairline));
    EXPECT_EQ(screen.pixel(sidebar->left + 600, chromeRow), sidebar->palette->canvas);

    // Quit as a user would: Ctrl+Q with the window focused.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, sidebar->left + 600, row, 0);
    XFlush(display);
    QThread::msleep(100);
    typeChord(display, XK_Control_L, XK_q);
    const bool finished = app.waitForFinished(15000);
    XCloseDisplay(display);
    if (!finished) {
        app.kill();
        app.waitForFinished();
    }
    ASSERT_TRUE(finished) << "the application did not end after Ctrl+Q";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
