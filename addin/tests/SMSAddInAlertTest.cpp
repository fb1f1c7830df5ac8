// The notification form of the module's own forms (SMSAddInFixture.h loads
// the module, which installs them over the recording forms once per process,
// so this program holds one test): a receive from
// the scripted phone shows the desktop alert of the newest SMS, whose Reply
// opens the real send form for its sender and whose delete removes it from
// the mail client; the tray icon follows "bTrayIcon" and the phone's tasks.
#include <QAction>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "MainForm.h"
#include "ManageForms.h"
#include "OutlookContents.h"
#include "PLXForms.h"
#include "QtWideText.h"
#include "SMSAddInFixture.h"
#include "SendSMSForm2.h"
#include "VzDesktopAlert.h"
#include "VzNavBar.h"
#include "eMobileContent.h"

namespace plx {
namespace {

using namespace addintest;
using namespace plx::outlook;
using namespace std::chrono_literals;

// The phone's answer to a read: SMS of (number, text, time) in the Inbox.
Variant InboxRows(std::initializer_list<std::array<const char16_t*, 3>> rows) {
    TSMSCollection c;
    for (const auto& [number, text, time] : rows) {
        TSMSItem* item = c.AppendSMS();
        item->Mobile = number;
        item->Content = text;
        item->DateTime = ParseSMSDateTime(time);
        item->FolderId = 0;
    }
    return CollectionToTransport(c);
}

// Closes the first modal T once it shows, after read(form).
template <class T>
void WhenModalShows(std::function<void(T&)> read) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [read, poll] {
        if (auto* form = qobject_cast<T*>(QApplication::activeModalWidget())) {
            read(*form);
            form->reject();
            return;
        }
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

int InboxCount() {
    return GetSMSFolder(GetSMSFolderName(0))->Items()->Count();
}

class SMSAddInAlert : public SMSAddIn {
protected:
    TMainForm& Form() {
        TMainForm* form = InstallPLXForms().MainForm();
        if (!form) throw std::runtime_error("the module made no notification form");
        return *form;
    }
    TVzDesktopAlert& Alert() { return Form().DesktopAlert(); }
};

TEST_F(SMSAddInAlert, ANewSMSShowsTheAlertItsReplyOpensTheSendFormItsDeleteRemovesItTheMenuActs) {
    Start("bTrayIcon=True\r\n");
    ASSERT_EQ(&AddinForms(), &InstallPLXForms());
    EXPECT_TRUE(Form().TrayIcon().isVisible());
    EXPECT_EQ(Form().TrayIconIndex(), kTrayNotConnected);
    EXPECT_EQ(Form().MobileAction(), Form().Action("A_Connected"));
    Connect();
    EXPECT_EQ(Form().TrayIconIndex(), kTrayConnected);
    EXPECT_EQ(Form().MobileAction(), Form().Action("A_Disconnected"));
    EXPECT_TRUE(Form().Action("mnSendReceive")->isEnabled());

    Driver()->readResult =
        InboxRows({{u"+4917600001", u"older one", u"2026-12-22 09:00:00.000"},
                   {u"+4917612345", u"Lunch at noon?", u"2026-12-22 10:15:00.000"}});
    Form().Action("mnSendReceive")->trigger();
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(RunUntil([&] { return Alert().AlertVisible(); }, 5s));
    ASSERT_EQ(InboxCount(), 2);
    const std::u16string date = SMSAlert().DateText;
    EXPECT_NE(date.find(u"22"), std::u16string::npos) << WideToUtf8(date);
    EXPECT_EQ(ToWide(Alert().AlertWindow().VzAlertTitle()->text()), u"+4917612345   " + date);
    EXPECT_EQ(Alert().AlertWindow().VzAlertMessage()->text(), "Lunch at noon?");
    // The phone's task showed busy and ends with the connected icon (its end
    // may reach the form just after the alert).
    EXPECT_TRUE(RunUntil([&] { return Form().TrayIconIndex() == kTrayConnected; }, 5s))
        << Form().TrayIconIndex();

    // Reply: the real send form, modal, addressed to the sender.
    QString to, title;
    WhenModalShows<TSendSMSForm2>([&](TSendSMSForm2& send) {
        to = send.To().text();
        title = send.windowTitle();
    });
    TVzNavPanel& reply = Alert().Buttons()[0].Panel();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), reply.mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), reply.mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, {}, {});
    QApplication::sendEvent(&reply, &press);
    QApplication::sendEvent(&reply, &release);
    EXPECT_FALSE(Alert().AlertVisible());
    EXPECT_TRUE(to.contains("+4917612345")) << to.toStdString();
    EXPECT_EQ(title, "Reply SMS");

    // The hidden delete button removes the newest SMS from the mail client.
    Form().Notices().Post(kShowNewSMSAlertMessage);
    ASSERT_TRUE(RunUntil([&] { return Alert().AlertVisible(); }, 5s));
    TVzAlertButton& del = Alert().Buttons()[2];
    EXPECT_FALSE(del.Panel().isVisible());
    del.OnClick(&del.Panel());
    EXPECT_FALSE(Alert().AlertVisible());
    EXPECT_EQ(InboxCount(), 1);
    EXPECT_FALSE(SMSAlert().LastNewSMS);
    // A second delete has nothing left to delete.
    del.OnClick(&del.Panel());
    EXPECT_EQ(InboxCount(), 1);
    EXPECT_TRUE(Boxes().empty());

    // The tray menu reaches the add-in.
    bool about = false;
    WhenModalShows<TAboutForm>([&](TAboutForm&) { about = true; });
    Form().Action("mnAbout")->trigger();
    EXPECT_TRUE(about);
    auto closes = [&] {
        const auto calls = DriverCalls();
        return std::count(calls.begin(), calls.end(), "Close");
    };
    const auto before = closes();
    Form().Action("A_Disconnected")->trigger();
    ASSERT_TRUE(RunUntil([&] { return closes() > before; }, 5s));
    Driver()->Sink()->Disconnected();  // what a driver reports once it let go
    ASSERT_TRUE(RunUntil([&] { return !m_sms->Connected(); }, 5s));
    EXPECT_EQ(Form().TrayIconIndex(), kTrayNotConnected);
    EXPECT_EQ(Form().MobileAction(), Form().Action("A_Connected"));
}

}  // namespace
}  // namespace plx
