#include "Platform/UI/Announcer.h"
#include "Platform/UI/OpenPanel.h"
#include "Platform/UI/Pasteboard.h"

#include "QuixTestSupport/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quix::app {
namespace {

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class WithApplication : public ::testing::Test, private OffscreenPlatform {
protected:
    int argc { 1 };
    char name[16] = "PasteboardTests";
    char* argv[2] = { name, nullptr };
    QApplication application { argc, argv };
};

TEST(PasteboardTypes, IdentifiersAndMimeTypes)
{
    struct Case {
        std::string_view identifier;
        const char* mime;
    };
    const Case cases[] = {
        { PasteboardType::string, "text/plain" },
        { PasteboardType::html, "text/html" },
        { PasteboardType::png, "image/png" },
        { PasteboardType::tiff, "image/tiff" },
        { PasteboardType::fileURL, "text/uri-list" },
        { PasteboardType::pdf, "application/pdf" },
        { "com.corvane.quix.transcript-range", "application/x-quix-com.corvane.quix.transcript-range" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        EXPECT_EQ(Pasteboard::mimeTypeFor(c.identifier), c.mime);
        EXPECT_EQ(Pasteboard::typeIdentifierFor(c.mime), std::string(c.identifier));
    }
    EXPECT_EQ(Pasteboard::typeIdentifierFor("application/x-unknown"), std::nullopt);
    EXPECT_EQ(Pasteboard::typeIdentifierFor("application/x-quix-"), std::nullopt);
}

TEST_F(WithApplication, PasteboardRoundTripsAndCountsChanges)
{
    Pasteboard& pasteboard = Pasteboard::general();
    const auto start = pasteboard.changeCount();
    pasteboard.setString("hello, wörld");
    EXPECT_GT(pasteboard.changeCount(), start);
    EXPECT_EQ(pasteboard.string(), "hello, wörld");
    EXPECT_EQ(pasteboard.types(), (std::vector<std::string> { "public.utf8-plain-text" }));

    const auto afterText = pasteboard.changeCount();
    pasteboard.setContents({ { "public.png", std::string("\x89PNG\0\1", 6) }, { "com.corvane.quix.row", "42" } });
    EXPECT_GT(pasteboard.changeCount(), afterText);
    EXPECT_EQ(pasteboard.data("public.png"), std::string("\x89PNG\0\1", 6));
    EXPECT_EQ(pasteboard.data("com.corvane.quix.row"), "42");
    EXPECT_EQ(pasteboard.string(), std::nullopt);

    pasteboard.setFilePaths({ "/tmp/a b.txt", "/tmp/c.png" });
    EXPECT_EQ(pasteboard.filePaths(), (std::vector<std::string> { "/tmp/a b.txt", "/tmp/c.png" }));
    const auto types = pasteboard.types();
    EXPECT_NE(std::find(types.begin(), types.end(), "public.file-url"), types.end());

    const auto beforeClear = pasteboard.changeCount();
    EXPECT_GT(pasteboard.clearContents(), beforeClear);
    EXPECT_TRUE(pasteboard.filePaths().empty());
}

TEST_F(WithApplication, AnnouncementsAreRecordedInOrder)
{
    Announcer& announcer = Announcer::shared();
    announcer.clearRecord();
    announcer.announce("Reply finished");
    announcer.announce("");
    announcer.announce("Copied", Announcer::Priority::High);
    EXPECT_EQ(announcer.announcements(),
        (std::vector<Announcer::Announcement> {
            { "Reply finished", Announcer::Priority::Medium }, { "Copied", Announcer::Priority::High } }));
}

TEST_F(WithApplication, OpenPanelReturnsAtOnceAndAnswersLater)
{
    quix::test::TempDir dir;
    std::ofstream(dir.path() / "notes.txt") << "x";
    OpenPanel panel;
    panel.directory = dir.path();
    std::vector<std::pair<OpenPanel::Response, std::vector<std::filesystem::path>>> answers;
    panel.begin(nullptr, [&](OpenPanel::Response r, std::vector<std::filesystem::path> paths) {
        answers.emplace_back(r, std::move(paths));
    });
    EXPECT_TRUE(panel.isShowing());
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(panel.chooseForTesting({ dir.path() / "notes.txt" }));
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, OpenPanel::Response::OK);
    EXPECT_EQ(answers[0].second, (std::vector<std::filesystem::path> { dir.path() / "notes.txt" }));

    panel.begin(nullptr, [&](OpenPanel::Response r, std::vector<std::filesystem::path> paths) {
        answers.emplace_back(r, std::move(paths));
    });
    ASSERT_TRUE(panel.chooseForTesting({}));
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].first, OpenPanel::Response::Cancel);
    EXPECT_TRUE(answers[1].second.empty());
}

} // namespace
} // namespace quix::app
