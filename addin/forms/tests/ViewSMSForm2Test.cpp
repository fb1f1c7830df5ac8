/*
 * Checks the window that displays one stored SMS, and the forms object through which the add-in
 * opens it. Most tests write an SMS into a folder of a fresh mail scope, open it, and read the
 * window's fields or trigger its actions. The reply and forward test then looks at what the host
 * was posted and holds. The last two go through TPLXForms, which is built over a recorder so that
 * calls passed on to the earlier forms can be told from those answered here.
 */
#include "ViewSMSForm2.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolBar>

#include "DateTime.h"
#include "PLXForms.h"
#include "QtWideText.h"
#include "SMSFormsTestSupport.h"
#include "SendSMSForm2.h"
#include "UserSelectFrm.h"

namespace plx::formstest {
namespace {

// The date is fixed, so LocalTime(18, 5) must appear in the window as "2026-03-14 18:05:00"
// whatever day the test runs.
OleDate LocalTime(std::uint16_t hour, std::uint16_t minute) {
    SystemTime t;
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 14;
    t.wHour = hour;
    t.wMinute = minute;
    OleDate d = 0;
    SystemTimeToOleDate(t, d);
    return d;
}

// Forms installed before: records what reaches them.
class TRecordingForms final : public IAddinForms {
public:
    void ShowSendSMSForm(std::u16string_view, std::u16string_view, std::u16string_view) override {
        calls << "send";
    }
    void EditSMSItem(ol::OutlookItem*) override { calls << "edit"; }
    bool BringSendFormForward(std::u16string_view) override { return false; }
    void OpenViewForm(ol::OutlookItem*) override { calls << "view"; }
    bool BringViewFormForward(std::u16string_view) override { return false; }
    void PostToSendForms(std::uint32_t) override {}
    bool PickPhoneFolder(int&) override { return false; }
    void OpenRemoteManager() override { calls << "remote"; }
    void OpenContactManager() override {}
    bool ShowOptions() override { return false; }
    void ShowAbout() override { calls << "about"; }
    void OpenSymbianWizard() override {}
    void CreateRecipientPicker() override { calls << "picker"; }
    void CreateNotificationForm(bool) override {}
    void FreeNotificationForm() override { calls << "free"; }
    THandleComponent* NotificationComponent() override { return nullptr; }
    void RefreshNotificationState() override {}
    void SetConnectedState(bool) override { calls << "connected"; }
    void ApplyTheme(const TFormsTheme&) override {}
    QStringList calls;
};

// The icon is the add-in's picture of that name, drawn with its
// transparent colour (the bottom-left pixel's) left out.
bool ShowsPicture(const QAction& action, const QString& name) {
    const QImage picture(QString::fromStdString(AppPath()) + "pictures/" + name + ".png");
    // A picture that is not there counts as not shown, so a negated check means something only
    // once PaintPictures has written the file.
    if (picture.isNull()) return false;
    const QImage shown = action.icon().pixmap(picture.size()).toImage();
    // Pixel (8, 8) lies in the coloured area that PaintPictures draws; (0, 15) is the bottom-left
    // corner, which has the key colour in the file and must be fully transparent in the icon.
    return shown.pixelColor(8, 8) == picture.pixelColor(8, 8) &&
           shown.pixelColor(0, 15).alpha() == 0;
}

// Pictures of one colour each (on the magenta key colour), so that every
// name and look differs.
void PaintPictures() {
    // The hue grows by 50 per file: SendSMS gets 0, SendSMS2003 50, ReplySMS 100, and so on to 250
    // for ForwardBySMS2003. All stay below the limit of 360, so no two pictures share a colour.
    int hue = 0;
    for (const char* name : {"SendSMS", "ReplySMS", "ForwardBySMS"})
        for (const char* look : {"", "2003"}) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(QColor(255, 0, 255));
            // Columns 0 to 3 and rows 12 to 15 stay magenta, which leaves the key colour in the
            // bottom-left pixel.
            for (int y = 0; y < 12; ++y)
                for (int x = 4; x < 16; ++x)
                    image.setPixelColor(x, y, QColor::fromHsv(hue, 255, 255));
            hue += 50;
            image.save(QString::fromStdString(AppPath()) + "pictures/" + name + look + ".png");
        }
}

// Runs posted deletions.
void Settle() {
    // processEvents leaves deferred deletions alone when no event loop is running above it, so
    // those are sent explicitly; a closed window would otherwise still exist when the test looks.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class ViewSMSForm2Test : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and data row, and cleanup() after each, so no
    // mail or posted message carries over.
    void init() { m_mail = std::make_unique<TMailScope>(); }
    void cleanup() { m_mail.reset(); }

    void showsAReceivedSMSUnderTheSender() {
        ComPtr<ol::OutlookItem> item =
            WritePhoneSMSItem(GetSMSFolder(GetSMSFolderName(kFolderInbox)).Get(), kFolderInbox,
                              u"Ann", u"", u"Are you coming?\r\nTonight", LocalTime(18, 5));
        // The guarded pointer turns null when the window is destroyed, which is how the end of the
        // test sees that Escape deletes the window and does not merely hide it.
        QPointer<TViewSMSForm2> view = ShowSMSItem(item.Get());
        QVERIFY(view);
        QVERIFY(view->isVisible());
        QCOMPARE(view->Sender().text(), QString("Ann"));
        QVERIFY(view->SenderLabel().isVisible());
        QVERIFY(!view->ReceiverLabel().isVisible());
        QCOMPARE(view->SenderLabel().text(), QString("From:"));
        QCOMPARE(view->DateTime().text(), QString("2026-03-14 18:05:00"));
        QCOMPARE(view->Content().toPlainText(), QString("Are you coming?\nTonight"));
        QVERIFY(view->Content().isReadOnly());
        QCOMPARE(ToQString(view->EntryID()), ToQString(item->EntryID()));
        QCOMPARE(TViewSMSForm2::FindByEntryID(item->EntryID()), view.data());
        QTest::keyClick(view.data(), Qt::Key_Escape);
        Settle();
        QVERIFY(view.isNull());
        // The lookup has to forget a deleted window, or a later search would hand out a dangling
        // pointer.
        QVERIFY(!TViewSMSForm2::FindByEntryID(item->EntryID()));
    }

    void showsASentSMSUnderTheRecipients() {
        ComPtr<ol::OutlookItem> item =
            WritePhoneSMSItem(GetSMSFolder(GetSMSFolderName(kFolderSent)).Get(), kFolderSent, u"",
                              u"\"Bob\" <139>", u"On my way", LocalTime(9, 30));
        QPointer<TViewSMSForm2> view = ShowSMSItem(item.Get());
        QVERIFY(view);
        // The same text field holds the sender of a received SMS and the recipients of a sent one;
        // the visible label tells which it is.
        QCOMPARE(view->Sender().text(), QString("\"Bob\" <139>"));
        QVERIFY(view->ReceiverLabel().isVisible());
        QVERIFY(!view->SenderLabel().isVisible());
        view->close();
    }

    void anItemThatIsNotMailGivesNoWindow() {
        ComPtr<ol::MAPIFolder> contacts =
            m_mail->Mail()->GetNamespace(u"MAPI")->GetDefaultFolder(ol::olFolderContacts);
        ComPtr<ol::OutlookItem> contact = contacts->Items()->Add(ol::olContactItem);
        contact->Save();
        QVERIFY(!ShowSMSItem(contact.Get()));
        QVERIFY(!ShowSMSItem(nullptr));
        QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
                !qobject_cast<TViewSMSForm2*>(QApplication::activeWindow()));
    }

    void replyAndForwardHandTheItemOverAndClose_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<uint>("message");
        // Each row pairs an action with the one message the host must be posted for it. The whole
        // list is compared, so a second post would fail as well.
        QTest::newRow("reply") << "A_Reply" << uint(0x04C5);
        QTest::newRow("forward") << "A_Forward" << uint(0x04C4);
    }
    void replyAndForwardHandTheItemOverAndClose() {
        QFETCH(QString, action);
        QFETCH(uint, message);
        ComPtr<ol::OutlookItem> item =
            WritePhoneSMSItem(GetSMSFolder(GetSMSFolderName(kFolderInbox)).Get(), kFolderInbox,
                              u"Ann", u"", u"Lunch?", LocalTime(12, 0));
        QPointer<TViewSMSForm2> view = ShowSMSItem(item.Get());
        QVERIFY(view);
        view->Action(action.toLatin1().constData()).trigger();
        QCOMPARE(m_mail->host.posted, std::vector<std::uint32_t>{message});
        // The window is about to be deleted, so the host has to hold the item itself for the
        // add-in to work on it afterwards.
        QVERIFY(m_mail->host.held);
        QCOMPARE(ToQString(m_mail->host.held->EntryID()), ToQString(item->EntryID()));
        QVERIFY(!view || !view->isVisible());  // closed before the add-in opens the send form
        Settle();
        QVERIFY(view.isNull());
    }

    void theTextKeepsEqualMarginsAsTheWindowResizes() {
        ComPtr<ol::OutlookItem> item =
            WritePhoneSMSItem(GetSMSFolder(GetSMSFolderName(kFolderInbox)).Get(), kFolderInbox,
                              u"Ann", u"", u"Hi", LocalTime(12, 0));
        QPointer<TViewSMSForm2> view = ShowSMSItem(item.Get());
        for (QSize size : {QSize(560, 378), QSize(800, 500), QSize(300, 220)}) {
            view->resize(size);
            QApplication::processEvents();
            const QRect text = view->Content().geometry();
            // QRect::right() is left + width - 1, hence the extra 1. With a window 560 wide and a
            // text box at left 8 with width 544, right() is 551 and the margin is 560 - 551 - 1 =
            // 8.
            QCOMPARE(view->width() - text.right() - 1, text.left());
            QCOMPARE(view->height() - text.bottom() - 1, text.left());
            QVERIFY(text.top() > view->Sender().mapTo(view.data(), QPoint(0, 0)).y());
        }
        QCOMPARE(view->minimumSize(), QSize(300, 220));
        view->close();
    }

    void theAddinsFormsInterfaceReachesTheseForms() {
        TRecordingForms before;
        TPLXForms forms(before);
        ComPtr<ol::OutlookItem> item =
            WritePhoneSMSItem(GetSMSFolder(GetSMSFolderName(kFolderInbox)).Get(), kFolderInbox,
                              u"Ann", u"", u"Hi", LocalTime(12, 0));
        QVERIFY(!forms.BringViewFormForward(item->EntryID()));
        forms.OpenViewForm(item.Get());
        QPointer<TViewSMSForm2> view = TViewSMSForm2::FindByEntryID(item->EntryID());
        QVERIFY(view && view->isVisible());
        // Hiding keeps the window alive, so the lookup still finds it and bringing it forward has
        // to show it again.
        view->hide();
        QVERIFY(forms.BringViewFormForward(item->EntryID()));
        QVERIFY(view->isVisible());
        QVERIFY(!forms.BringSendFormForward(item->EntryID()));
        forms.CreateRecipientPicker();
        QVERIFY(RecipientPicker());
        forms.SetConnectedState(true);
        forms.FreeNotificationForm();
        QVERIFY(!RecipientPicker());
        // The picker, connection and notification calls also travel on to the earlier forms, in
        // the order made. "view" is absent because OpenViewForm was answered by the new forms
        // alone.
        QCOMPARE(before.calls, QStringList({"picker", "connected", "free"}));
        view->close();
    }

    void theOffice2003ThemeGivesTheFormsThe2003Look() {
        PaintPictures();
        TRecordingForms before;
        TPLXForms forms(before);
        {
            // This pair is built with the default look and destroyed at the end of the block; the
            // pair built after ApplyTheme has to come up with the 2003 pictures.
            TViewSMSForm2 view;
            TSendSMSForm2 send;
            QVERIFY(ShowsPicture(view.Action("A_Reply"), "ReplySMS"));
            QVERIFY(!ShowsPicture(view.Action("A_Reply"), "ReplySMS2003"));
            QVERIFY(ShowsPicture(send.Action("A_Send"), "SendSMS"));
        }
        TFormsTheme theme;
        theme.Name = u"Office2003";
        forms.ApplyTheme(theme);
        TViewSMSForm2 view;
        TSendSMSForm2 send;
        QVERIFY(ShowsPicture(view.Action("A_Reply"), "ReplySMS2003"));
        QVERIFY(ShowsPicture(view.Action("A_Forward"), "ForwardBySMS2003"));
        QVERIFY(ShowsPicture(send.Action("A_Send"), "SendSMS2003"));
        send.show();
        QMenuBar* bar = send.findChild<QMenuBar*>("plxMenuBar");
        QVERIFY(bar->autoFillBackground());
        QCOMPARE(bar->palette().color(QPalette::Window),
                 send.findChild<QToolBar*>("plxToolBar")->palette().color(QPalette::Window));
        theme.Name = u"OfficeXP";
        forms.ApplyTheme(theme);
        // The query takes no form, as the look is shared by all of them. Applying a theme of
        // another name has to switch it off again.
        QVERIFY(!SMSFormsLook2003());
    }

private:
    std::unique_ptr<TMailScope> m_mail;
};

}  // namespace plx::formstest

QTEST_MAIN(plx::formstest::ViewSMSForm2Test)
#include "ViewSMSForm2Test.moc"
