#include "Shell/QuestionPresenter.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

namespace quix::app::shell {
namespace {

TEST(QuestionPresenter, OneQuestionAtATimeAnsweredFromTheQueue)
{
    VirtualClock clock;
    MainQueue queue(clock);
    QuestionPresenter questions;
    int asked = 0;
    int changes = 0;
    questions.answerAlert = [&](const Alert&) -> std::optional<int> {
        ++asked;
        return Alert::firstButtonReturn + 1;
    };
    questions.askingChanged = [&] { ++changes; };
    Alert alert;
    alert.messageText = "Stop active work and quit?";
    alert.addButton("Stop and Quit");
    alert.addButton("Cancel");

    std::vector<int> responses;
    EXPECT_TRUE(questions.showAlert(alert, [&](int response) { responses.push_back(response); }));
    EXPECT_TRUE(questions.isAsking());
    EXPECT_TRUE(responses.empty());
    EXPECT_FALSE(questions.showAlert(alert, [&](int response) { responses.push_back(-response); }));
    EXPECT_EQ(asked, 1);

    queue.runUntilIdle();
    EXPECT_EQ(responses, (std::vector<int> { 1001 }));
    EXPECT_FALSE(questions.isAsking());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(questions.showAlert(alert, nullptr));
}

} // namespace
} // namespace quix::app::shell
