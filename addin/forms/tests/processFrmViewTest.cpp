/*
 * Checks the progress window against a real task queue and a mobile agent with a scripted driver.
 * The work is held back by counters: a test raises the number of allowed steps or sends, waits
 * until the window shows the result, and then allows the next. That makes each intermediate state,
 * and the exact moment of a cancel, visible without depending on timing. Waiting is done with the
 * QTRY macros, which keep the event loop running so that the window can follow the work.
 */
#include "processFrmView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "AppPublic.h"
#include "FormsTestSupport.h"
#include "MobileAgentU.h"
#include "ScriptedMobile.h"
#include "eMobileContent.h"
#include "eWork.h"

namespace plx::formstest {
namespace {

// A phone task of three steps; step n reports only once the test allows it,
// and the task ends once it allows a fourth.
struct SteppedTask {
    // Atomic because the task's thread waits on or writes these values while the test's thread
    // uses them.
    std::atomic<int> allowed{0};
    std::atomic<int> reached{0};
    std::atomic<bool> ended{false};

    // The returned method refers to this object, so a test has to wait for ended before the object
    // goes out of scope.
    TWorkMethod Method() {
        return [this](TCustomWork& sender, TPublishedObject*) {
            // Set from a destructor, so ended becomes true on a normal return and also when an
            // exception leaves the method, as it does from Progress after a cancel.
            struct End {
                std::atomic<bool>& ended;
                ~End() { ended = true; }
            } end{ended};
            // One limit of ten seconds covers the whole task. After it the waits let go, so a
            // failed test can't leave the task blocked for good.
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            auto waitFor = [&](int n) {
                while (allowed < n && std::chrono::steady_clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
            for (int n = 1; n <= 3; ++n) {
                waitFor(n);
                sender.Progress(u"Step " + IntToWide(n), n * 25);
                // Set only once Progress has returned, so a step refused by a cancel is not
                // counted.
                reached = n;
            }
            // Keeps the task alive after step 3, or the window could close before the test has
            // looked at that step.
            waitFor(4);
        };
    }
};

// The mobile agent with the scripted driver, whose every send waits until the
// test allows it.
struct GatedPhone {
    explicit GatedPhone(const std::string& appFolder) {
        InitializeAppPublic(appFolder);
        driver->onSend = [this](const std::u16string&, const std::u16string&) {
            // The first send gets number 1 and waits for allowed to reach 1, the second waits for
            // 2. Setting allowed to 3 therefore lets three sends through at once.
            const int n = ++sends;
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (allowed < n && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        agent.AttachDriver(driver);
    }
    ~GatedPhone() { FinalizeAppPublic(); }

    // An auto-freeing collection of SMS to these numbers, as the add-in
    // hands its outbox to the agent.
    static TSMSCollection* Outbox(std::initializer_list<const char16_t*> numbers) {
        // The caller hands this pointer straight to QueueOperation and does not delete it.
        auto* sms = new TSMSCollection;
        for (const char16_t* number : numbers) {
            TSMSItem* item = sms->AppendSMS();
            item->Mobile = number;
            item->Content = u"text";
            item->FolderId = 1;
        }
        return sms;
    }

    TMobileAgentX agent;
    ComPtr<plxtest::ScriptedMobile> driver = MakeComObject<plxtest::ScriptedMobile>();
    std::atomic<int> sends{0};
    std::atomic<int> allowed{0};
};

const char kSendTexts[] =
    "[Messages]\r\n"
    "M_SMS_Send=Sending messages\r\n"
    "M_SMS_sending=Sending to %s...\r\n";

}  // namespace

class ProcessFormViewTest : public QObject {
    Q_OBJECT
private slots:
    void showsAQueuedTaskStepByStepAndClosesWithIt() {
        // The texts "Working..." and "Cancel" are checked against the language file of the source
        // tree, not one made up for the test.
        LanguageScope language(test::ReadAll(PLX_SOURCE_DIR "/data/English.ini"));
        QWidget mainWindow;
        TQueueTaskWork work;
        TProcessFormView view(work.ProcessForm(), &mainWindow);
        QCOMPARE(view.windowTitle(), QStringLiteral("Working..."));
        QCOMPARE(view.CancelButton().text(), QStringLiteral("Cancel"));
        QVERIFY(view.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!view.isVisible());

        SteppedTask task;
        work.AddTask(u"Reading messages", task.Method(), nullptr, true);
        QTRY_VERIFY(view.isVisible());
        QCOMPARE(view.TitleLabel().text(), QStringLiteral("Reading messages"));
        QVERIFY(view.Animation().Running());
        for (int n = 1; n <= 3; ++n) {
            task.allowed = n;
            QTRY_COMPARE(view.TextLabel().text(), QStringLiteral("Step %1").arg(n));
            // Checked without waiting, so the bar has to be up to date by the time the new text
            // appears.
            QCOMPARE(view.Bar().value(), n * 25);
            QCOMPARE(view.Bar().maximum(), 100);
            QVERIFY(view.isVisible());
        }
        task.allowed = 4;
        QTRY_VERIFY(task.ended);
        QTRY_VERIFY(!view.isVisible());
        QVERIFY(!view.Animation().Running());
        QCOMPARE(task.reached.load(), 3);
        QVERIFY(language.Presenter().Boxes().empty());
    }

    void showsTheSendOfTheMobileAgentToTheEnd() {
        LanguageScope language(kSendTexts);
        GatedPhone phone(language.Folder().path());
        TProcessFormView view(phone.agent.Work().ProcessForm());
        phone.agent.QueueOperation(u"M_SMS_Send", u"Send_sms", true,
                                   GatedPhone::Outbox({u"101", u"102"}));
        QTRY_VERIFY(view.isVisible());
        QCOMPARE(view.TitleLabel().text(), QStringLiteral("Sending messages"));
        QTRY_COMPARE(view.TextLabel().text(), QStringLiteral("Sending to 101..."));
        // Only growth from the first message to the second is required, not a certain value.
        const int first = view.Bar().value();
        phone.allowed = 1;
        QTRY_COMPARE(view.TextLabel().text(), QStringLiteral("Sending to 102..."));
        QVERIFY(view.Bar().value() > first);
        phone.allowed = 2;
        QTRY_VERIFY(!view.isVisible());
        QTRY_VERIFY(!phone.agent.Work().Busy());
        QCOMPARE(phone.driver->Snapshot().sends, 2);
        QVERIFY(language.Presenter().Boxes().empty());
    }

    void cancelEndsTheSendBeforeTheNextMessage() {
        LanguageScope language(kSendTexts);
        GatedPhone phone(language.Folder().path());
        TProcessFormView view(phone.agent.Work().ProcessForm());
        phone.agent.QueueOperation(u"M_SMS_Send", u"Send_sms", true,
                                   GatedPhone::Outbox({u"101", u"102", u"103"}));
        QTRY_COMPARE(view.TextLabel().text(), QStringLiteral("Sending to 101..."));
        QTest::mouseClick(&view.CancelButton(), Qt::LeftButton);
        // Checked without waiting: the click itself has to hide the window, although the first
        // send is still blocked in the driver.
        QVERIFY(!view.isVisible());
        // Enough for all three messages, so it is the cancel alone that keeps the count of sends
        // at 1.
        phone.allowed = 3;
        QTRY_VERIFY(!phone.agent.Work().Busy());
        QCOMPARE(phone.driver->Snapshot().sends, 1);  // the one under way when cancelled
        QVERIFY(!view.isVisible());
        QVERIFY(language.Presenter().Boxes().empty());
    }

    void cancelStopsTheTaskAtItsNextStep() {
        LanguageScope language("");
        TQueueTaskWork work;
        TProcessFormView view(work.ProcessForm());
        SteppedTask first, second;
        work.AddTask(u"First", first.Method(), nullptr, true);
        work.AddTask(u"Second", second.Method(), nullptr, true);

        first.allowed = 1;
        QTRY_COMPARE(view.TextLabel().text(), QStringLiteral("Step 1"));
        QTest::mouseClick(&view.CancelButton(), Qt::LeftButton);
        QVERIFY(!view.isVisible());  // at once, not when the task notices
        QVERIFY(work.Cancelled());

        // All steps are allowed now. The task still ends in the Progress call of step 2, which
        // leaves reached at 1.
        first.allowed = 4;
        QTRY_VERIFY(first.ended);
        QCOMPARE(first.reached.load(), 1);

        // The next queued task runs normally and shows the window again.
        second.allowed = 4;
        QTRY_VERIFY(second.ended);
        // The cancel applied to the first task only; the one queued behind it goes through all its
        // steps.
        QCOMPARE(second.reached.load(), 3);
        QTRY_VERIFY(!view.isVisible());
        QVERIFY(language.Presenter().Boxes().empty());  // a cancel is no error
    }

    void escapeIsTheCancelButton() {
        LanguageScope language("");
        TQueueTaskWork work;
        TProcessFormView view(work.ProcessForm());
        SteppedTask task;
        work.AddTask(u"Task", task.Method(), nullptr, true);
        QTRY_VERIFY(view.isVisible());
        QTest::keyClick(&view, Qt::Key_Escape);
        QVERIFY(!view.isVisible());
        task.allowed = 4;
        QTRY_VERIFY(task.ended);
        // The cancel came before step 1 was allowed, so the first Progress call already ends the
        // task.
        QCOMPARE(task.reached.load(), 0);
    }

    void noWindowWithoutShowProgress() {
        LanguageScope language("");
        TQueueTaskWork work;
        TProcessFormView view(work.ProcessForm());
        bool everShown = false;
        SteppedTask task;
        // Set before the task is queued, so that it runs through without a pause.
        task.allowed = 4;
        work.AddTask(u"Quiet", task.Method(), nullptr, false);
        QTRY_VERIFY(task.ended);
        // Watches for about 100 ms (20 times 5) after the end, so that a window shown late would
        // be noticed too.
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(5);
            everShown = everShown || view.isVisible();
        }
        QVERIFY(!everShown);
        QCOMPARE(task.reached.load(), 3);
    }
};

}  // namespace plx::formstest

QTEST_MAIN(plx::formstest::ProcessFormViewTest)
#include "processFrmViewTest.moc"
