// --headless boxes: scripted answers in order, then the box's safe button;
// an answer the box cannot give is used up and the safe button taken.
#include <gtest/gtest.h>

#include "MailHost.h"

namespace {

using plx::MessageBoxRequest;
using plx::MsgButtons;

MessageBoxRequest Box(MsgButtons buttons) {
    MessageBoxRequest r;
    r.text = u"Go on?";
    r.caption = u"Test";
    r.buttons = buttons;
    return r;
}

TEST(HeadlessPresenterTest, AnswersInOrderThenTheSafeButton) {
    struct Case {
        const char* name;
        MsgButtons buttons;
        int expected;
    };
    mailhost::HeadlessPresenter presenter({plx::IDYES, plx::IDOK, plx::IDCANCEL});
    const Case cases[] = {
        {"scripted Yes", MsgButtons::YesNo, plx::IDYES},
        {"OK cannot answer Yes/No: No", MsgButtons::YesNo, plx::IDNO},
        {"scripted Cancel", MsgButtons::OkCancel, plx::IDCANCEL},
        {"none left, Yes/No/Cancel: Cancel", MsgButtons::YesNoCancel, plx::IDCANCEL},
        {"none left, Yes/No: No", MsgButtons::YesNo, plx::IDNO},
        {"none left, OK only: OK", MsgButtons::Ok, plx::IDOK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(presenter.ShowMessage(Box(c.buttons)), c.expected) << c.name;
    EXPECT_TRUE(presenter.BrowseFolder(u"Pick", u"/tmp").empty());
}

}  // namespace
