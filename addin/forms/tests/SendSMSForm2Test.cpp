/*
 * Works the SMS compose form through its actions, keys and the clipboard, then checks the mail
 * folders, the message boxes shown and the messages posted to the host. Each test gets a new
 * TMailScope, which supplies the mail store, contacts, presenter and host that the form acts on,
 * so nothing filed by one test reaches the next. A form is normally loaded with LoadNew or
 * LoadItem, shown, and then driven. Where an action opens a modal window, the reaction to it is
 * queued beforehand, because the triggering call returns only after that window closes.
 */
#include "SendSMSForm2.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include "QtWideText.h"
#include "SMSFormsTestSupport.h"
#include "SelectSMSLibFrm.h"
#include "UserSelectFrm.h"
#include "ViewSMSForm2.h"

namespace plx::formstest {
namespace {

QString Repeat(const QString& s, int n) {
    return s.repeated(n);
}

// Pastes text into the form's editor through its Paste action, as the user
// does.
void Paste(TSendSMSForm2& form, const QString& text) {
    QApplication::clipboard()->setText(text);
    // Lets the notice of the clipboard change reach the form before the action is triggered, since
    // the form enables Paste according to what the clipboard holds.
    QApplication::processEvents();
    form.Action("A_Paste").trigger();
}

// Captions still in the design's Chinese after translation.
QStringList Untranslated(QWidget& form) {
    // Collects the window title, labels, buttons, actions, menu titles and tree headers, and keeps
    // each text with at least one UTF-16 unit from 0x3000 up. Chinese ideographs lie above that
    // bound, while Latin letters and common punctuation lie below it. An untranslated caption made
    // only of Latin letters would not be reported.
    QStringList texts{form.windowTitle()};
    for (auto* w : form.findChildren<QLabel*>()) texts << w->text();
    for (auto* w : form.findChildren<QAbstractButton*>()) texts << w->text();
    for (auto* w : form.findChildren<QAction*>()) texts << w->text();
    for (auto* w : form.findChildren<QMenu*>()) texts << w->title();
    for (auto* w : form.findChildren<QTreeWidget*>())
        for (int c = 0; c < w->columnCount(); ++c) texts << w->headerItem()->text(c);
    QStringList left;
    for (const QString& t : texts)
        if (std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x3000; }))
            left << t;
    return left;
}

QColor CounterColour(const TSendSMSForm2& form) {
    return form.States().palette().color(QPalette::WindowText);
}

}  // namespace

class SendSMSForm2Test : public QObject {
    Q_OBJECT
private slots:
    void init() { m_mail = std::make_unique<TMailScope>(); }
    void cleanup() {
        // The shared picker must go before the mail scope whose contacts it shows. This runs after
        // every test, including those that created no picker.
        FreeRecipientPicker();
        m_mail.reset();
    }

    // The rows sit on both sides of each limit. Plain text fits 160 septets in one message but 153
    // in each part of a longer one; Unicode text fits 70 units, or 67 per part. The counter is
    // blue in exactly the rows that need more than one message.
    void countsAsThePhoneSends_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("blue");
        const QString e = QStringLiteral("é");
        const QString emoji = QStringLiteral("\U0001F600");
        QTest::newRow("empty") << QString() << "0 characters, 0 message(s)" << false;
        QTest::newRow("160 GSM") << Repeat("a", 160) << "160 characters, 1 message(s)" << false;
        QTest::newRow("161 GSM") << Repeat("a", 161) << "161 characters, 2 message(s)" << true;
        // 306 is 2 x 153, the most that two parts hold; one more character in the next row starts
        // a third.
        QTest::newRow("306 GSM") << Repeat("a", 306) << "306 characters, 2 message(s)" << true;
        QTest::newRow("307 GSM") << Repeat("a", 307) << "307 characters, 3 message(s)" << true;
        // The caption counts characters but the split counts septets: 2 for the brace plus 159
        // makes 161, one over the single-message limit, although 160 is shown.
        QTest::newRow("{ counts one, takes two septets")
            << "{" + Repeat("a", 159) << "160 characters, 2 message(s)" << true;
        QTest::newRow("euro counts one, takes two septets")
            << QStringLiteral("€") + Repeat("a", 159) << "160 characters, 2 message(s)" << true;
        // One é is enough to switch the whole text to the Unicode count, including the three plain
        // letters.
        QTest::newRow("é makes Unicode")
            << QStringLiteral("café") << "4 Unicode characters, 1 message(s)" << false;
        QTest::newRow("70 Unicode")
            << Repeat(e, 70) << "70 Unicode characters, 1 message(s)" << false;
        QTest::newRow("71 Unicode")
            << Repeat(e, 71) << "71 Unicode characters, 2 message(s)" << true;
        // 134 is 2 x 67, so two parts are exactly full.
        QTest::newRow("134 Unicode")
            << Repeat(e, 134) << "134 Unicode characters, 2 message(s)" << true;
        QTest::newRow("135 Unicode")
            << Repeat(e, 135) << "135 Unicode characters, 3 message(s)" << true;
        // The emoji takes two units, so the total is 66 + 2 + 66 = 134, which would fill two
        // parts. Its halves may not be separated, so the first part closes at 66, the second takes
        // the emoji and 65 letters, and the last letter needs a third.
        QTest::newRow("emoji at a part boundary moves on")
            << Repeat(e, 66) + emoji + Repeat(e, 66) << "134 Unicode characters, 3 message(s)"
            << true;
        // The editor holds one newline character, but the counter takes it as two: 2 + 2 + 2 = 6.
        QTest::newRow("line break adds two")
            << QStringLiteral("ab\ncd") << "6 characters, 1 message(s)" << false;
    }
    void countsAsThePhoneSends() {
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(bool, blue);
        TSendSMSForm2 form;
        // The arguments are the window caption, the recipients and the text, in that order; an
        // empty caption leaves the default title.
        form.LoadNew(u"", u"", u"");
        form.show();
        if (!text.isEmpty()) Paste(form, text);
        QCOMPARE(form.Content().toPlainText(), text);
        QCOMPARE(form.States().text(), caption);
        QCOMPARE(CounterColour(form) == QColor(Qt::blue), blue);
        // It is not enough that the colour is something other than blue: it must be the
        // application's normal text colour.
        if (!blue)
            QCOMPARE(CounterColour(form), QApplication::palette().color(QPalette::WindowText));
    }

    void typedTextCountsAsItGoes() {
        TSendSMSForm2 form;
        form.LoadNew(u"", u"", u"");
        form.show();
        QTest::keyClicks(&form.Content(), Repeat("a", 159));
        QCOMPARE(form.States().text(), QString("159 characters, 1 message(s)"));
        // Return adds two to the count, so it goes from 159 straight to 161 and passes the limit
        // of 160. One Backspace takes both away again.
        QTest::keyClick(&form.Content(), Qt::Key_Return);
        QCOMPARE(form.States().text(), QString("161 characters, 2 message(s)"));
        QCOMPARE(CounterColour(form), QColor(Qt::blue));
        QTest::keyClick(&form.Content(), Qt::Key_Backspace);
        QCOMPARE(form.States().text(), QString("159 characters, 1 message(s)"));
        QVERIFY(form.Modified());
    }

    void sendFilesOneRecipientInTheOutboxAndAsksForTheQueue() {
        TSendSMSForm2 form;
        // Both entries have the same number. Recipients are compared by number and not by name, so
        // the first one stays and Bob is dropped.
        form.LoadNew(u"", u"\"Ann\" <123>;\"Bob\" <123>", u"");
        form.show();
        QTest::keyClicks(&form.Content(), "See you at 5");
        form.Action("A_Send").trigger();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
        const auto outbox = m_mail->Items(kFolderOutbox);
        QCOMPARE(int(outbox.size()), 1);
        // The recipients are read through the mail item interface, while the body is available on
        // the general item.
        ComPtr<ol::MailItem> mail = outbox[0].As<ol::MailItem>();
        QCOMPARE(ToQString(mail->To()), QString("\"Ann\" <123>;"));
        QCOMPARE(ToQString(outbox[0]->Body()), QString("See you at 5"));
        QCOMPARE(ToQString(GetSMSStatus(outbox[0].Get())), QString("NEW"));
        // Comparing the whole list shows that the host was asked exactly once.
        QCOMPARE(m_mail->host.posted, std::vector<std::uint32_t>{0x048D});
        // After filing, the form is tied to the stored item: it no longer counts as new and
        // carries that item's entry ID.
        QVERIFY(!form.IsNew());
        QCOMPARE(form.EntryID(), outbox[0]->EntryID());
        QVERIFY(m_mail->Boxes().empty());
    }

    // None of these values yields a number to send to: the first has no entries, the second only
    // blank ones, and the third a name with nothing between the angle brackets.
    void sendWithoutRecipientsWarnsAndFilesNothing_data() {
        QTest::addColumn<QString>("to");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks and separators") << " ; ;";
        QTest::newRow("a name without a number") << "\"Ann\" <>";
    }
    void sendWithoutRecipientsWarnsAndFilesNothing() {
        QFETCH(QString, to);
        TSendSMSForm2 form;
        form.LoadNew(u"", u"", u"text");
        // The recipients are set in the field itself, so the form has to judge them as raw input
        // when Send is triggered.
        form.To().setText(to);
        form.show();
        form.Action("A_Send").trigger();
        // The form has to stay open so that the user can add a recipient without losing the text.
        QVERIFY(form.isVisible());
        QCOMPARE(int(m_mail->Boxes().size()), 1);
        QCOMPARE(ToQString(m_mail->Boxes()[0].text),
                 QString("Please enter at least one recipient."));
        QVERIFY(m_mail->Items(kFolderOutbox).empty());
        QVERIFY(m_mail->host.posted.empty());
    }

    void aSendThatCannotFileWarnsAndKeepsTheForm() {
        // The Outbox is gone (renamed behind the add-in's back).
        GetSMSFolder(GetSMSFolderName(kFolderOutbox))->SetName(u"Elsewhere");
        TSendSMSForm2 form;
        form.LoadNew(u"", u"138", u"");
        form.show();
        QTest::keyClicks(&form.Content(), "hi");
        form.Action("A_Send").trigger();
        QVERIFY(form.isVisible());
        // After a failed send the form must still count as changed and as new. Otherwise closing
        // it would drop the text without a question, or a later save would look for an item that
        // does not exist.
        QVERIFY(form.Modified());
        QVERIFY(form.IsNew());
        QCOMPARE(int(m_mail->Boxes().size()), 1);
        QCOMPARE(ToQString(m_mail->Boxes()[0].text),
                 QString("The SMS could not be filed in \"Outbox\"."));
        QVERIFY(m_mail->host.posted.empty());
    }

    void doubleClickOnTheHintShowsTheMailClientVersion() {
        TSendSMSForm2 form;
        form.LoadNew(u"", u"", u"");
        form.show();
        // The label is found by its object name, so renaming it in the form would make this lookup
        // return null.
        QTest::mouseDClick(form.findChild<QLabel*>("lb_ts"), Qt::LeftButton);
        QCOMPARE(int(m_mail->Boxes().size()), 1);
        QCOMPARE(ToQString(m_mail->Boxes()[0].text),
                 "Outlool version:" + ToQString(m_mail->Mail()->Version()));
    }

    void sendOfAnEditedDraftMovesIt() {
        WriteNewSMSItem(GetSMSFolderName(kFolderDrafts), u"\"Ann\" <138>;", u"draft", NowOle());
        auto drafts = m_mail->Items(kFolderDrafts);
        QCOMPARE(int(drafts.size()), 1);
        TSendSMSForm2 form;
        QVERIFY(form.LoadItem(drafts[0].Get()));
        form.show();
        // The stored recipient list ends in a semicolon, which loading leaves out of the field.
        QCOMPARE(form.To().text(), QString("\"Ann\" <138>"));
        QCOMPARE(form.Content().toPlainText(), QString("draft"));
        // Filling the fields from the item must not count as a change by the user, or closing an
        // untouched draft would ask about saving.
        QVERIFY(!form.Modified());
        // Ctrl+End puts the cursor behind the loaded text, so the typed word is appended wherever
        // loading left the cursor.
        QTest::keyClick(&form.Content(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(&form.Content(), " now");
        form.Action("A_Send").trigger();
        // An empty Drafts folder together with one Outbox item shows that the draft was moved and
        // not copied. The subject is checked too, because it has to follow the edited body.
        QVERIFY(m_mail->Items(kFolderDrafts).empty());
        const auto outbox = m_mail->Items(kFolderOutbox);
        QCOMPARE(int(outbox.size()), 1);
        QCOMPARE(ToQString(outbox[0]->Body()), QString("draft now"));
        QCOMPARE(ToQString(outbox[0]->Subject()), QString("draft now"));
        QCOMPARE(m_mail->host.posted, std::vector<std::uint32_t>{0x048D});
    }

    void saveFilesAnUnreadDraftAndALaterSaveUpdatesIt() {
        TSendSMSForm2 form;
        form.LoadNew(u"", u"139", u"");
        form.show();
        // Ctrl+S is a shortcut, and Qt matches shortcuts against the active window, so the form
        // has to be made active first.
        QApplication::setActiveWindow(&form);
        QTest::keyClicks(&form.Content(), "later");
        QTest::keyClick(&form.Content(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        auto drafts = m_mail->Items(kFolderDrafts);
        QCOMPARE(int(drafts.size()), 1);
        QVERIFY(drafts[0]->UnRead());
        QCOMPARE(ToQString(drafts[0]->Body()), QString("later"));
        QVERIFY(m_mail->Items(kFolderOutbox).empty());
        // Saving a draft posts nothing to the host, unlike sending.
        QVERIFY(m_mail->host.posted.empty());
        // The same form now edits that item.
        form.show();
        // The cursor still stands after the first text, so the mark is appended. The folder is
        // then read again, and a count of one shows that the second save wrote to the same item.
        QTest::keyClicks(&form.Content(), "!");
        form.Action("A_Save").trigger();
        drafts = m_mail->Items(kFolderDrafts);
        QCOMPARE(int(drafts.size()), 1);
        QCOMPARE(ToQString(drafts[0]->Body()), QString("later!"));
    }

    // An answer of 0 means that no reply is queued, which fits the row that expects no box. The
    // result column is not compared when the form stays open.
    void closeQuery_data() {
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("blank");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("drafts");
        QTest::newRow("unchanged asks nothing")
            << false << false << 0 << 0 << false << int(QDialog::Rejected) << 0;
        // Yes is accepted here although nothing is filed: with no recipients and no text there is
        // nothing to keep as a draft.
        QTest::newRow("blank new form, Yes files no draft")
            << true << true << IDYES << 1 << false << int(QDialog::Accepted) << 0;
        QTest::newRow("Yes files a draft")
            << true << false << IDYES << 1 << false << int(QDialog::Accepted) << 1;
        QTest::newRow("No leaves without saving")
            << true << false << IDNO << 1 << false << kSendFormResultNo << 0;
        QTest::newRow("Cancel keeps the form open")
            << true << false << IDCANCEL << 1 << true << int(QDialog::Rejected) << 0;
    }
    void closeQuery() {
        QFETCH(bool, change);
        QFETCH(bool, blank);
        QFETCH(int, answer);
        QFETCH(int, boxes);
        QFETCH(bool, stillOpen);
        QFETCH(int, result);
        QFETCH(int, drafts);
        TSendSMSForm2 form;
        form.LoadNew(u"Reply", u"", u"");
        form.show();
        QCOMPARE(form.windowTitle(), QString("Reply"));
        if (change) {
            QTest::keyClicks(&form.To(), "12");
            // Typing and then clearing the field leaves the form empty but still marked as
            // changed, which is what makes it ask. In the other rows with a change, the recipient
            // "12" stays and the text is added.
            if (blank)
                form.To().clear();
            else
                QTest::keyClicks(&form.Content(), "hello");
        }
        // The reply must be queued before Escape, because the box is shown and answered while that
        // key press is being handled.
        if (answer) m_mail->presenter->QueueAnswer(answer);
        QTest::keyClick(&form, Qt::Key_Escape);
        QCOMPARE(int(m_mail->Boxes().size()), boxes);
        if (boxes) {
            QCOMPARE(ToQString(m_mail->Boxes()[0].text),
                     QString("The message has been changed.\r\nDo you want to save it in Drafts?"));
            QCOMPARE(ToQString(m_mail->Boxes()[0].caption), QString("Reply"));
        }
        QCOMPARE(form.isVisible(), stillOpen);
        if (!stillOpen) QCOMPARE(form.result(), result);
        QCOMPARE(int(m_mail->Items(kFolderDrafts).size()), drafts);
    }

    void checkNumbers_data() {
        QTest::addColumn<bool>("groups");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("text");
        // No groups are loaded for this row, so the name in brackets has nothing to expand to.
        QTest::newRow("unknown group") << false << "[Friends]"
                                       << "There is no contact group of this name:[Friends]";
        // Ann's number is good, so the message names only the entry that failed, and shows its
        // number without the name.
        QTest::newRow("bad number") << true << "Ann <138>;Bob <13x>"
                                    << "This is not a valid phone number:13x";
        // The group expands to Ann and Bob. The bare 139 is Bob's number, so he is listed once and
        // with his name. The last number matches no contact and is listed as typed, with its plus
        // sign, brackets and spaces.
        QTest::newRow("group expanded, bare number named")
            << true << "[Friends];139;+1 (555) 0100"
            << "All recipients are valid. The message will go to:\r\n"
               "\"Ann\" <138>\r\n\"Bob\" <139>\r\n+1 (555) 0100\r\n";
    }
    void checkNumbers() {
        QFETCH(bool, groups);
        QFETCH(QString, to);
        QFETCH(QString, text);
        if (groups) m_mail->contacts->ReplaceGroups(SampleGroups());
        TSendSMSForm2 form;
        form.LoadNew(u"", u"", u"");
        form.To().setText(to);
        form.show();
        form.Action("A_CheckMobileNo").trigger();
        QCOMPARE(int(m_mail->Boxes().size()), 1);
        QCOMPARE(ToQString(m_mail->Boxes()[0].text), text);
    }

    void connectionLabelsFollowThePhoneStateMessage() {
        TSendSMSForm2 form;
        form.LoadNew(u"", u"", u"");
        form.show();
        QVERIFY(form.NotConnected().isVisible());
        QVERIFY(!form.Connected().isVisible());
        m_mail->host.connected = true;
        // Setting the flag on the host changes no label by itself; the form looks again when this
        // message arrives. It is posted, not handled at once, so the check has to wait while
        // events run.
        TSendSMSForm2::PostToAll(kSendFormPhoneStateMessage);
        QVERIFY(WaitFor([&] { return form.Connected().isVisible(); }));
        QVERIFY(!form.NotConnected().isVisible());
    }

    void editorActionsFollowTheSelection() {
        TSendSMSForm2 form;
        form.LoadNew(u"", u"", u"some text");
        form.show();
        // Other tests leave text on the clipboard, which would enable Paste from the start.
        QApplication::clipboard()->clear();
        QApplication::processEvents();
        QVERIFY(!form.Action("A_Cut").isEnabled());
        QVERIFY(!form.Action("A_Copy").isEnabled());
        QVERIFY(!form.Action("A_Paste").isEnabled());
        form.Action("A_SelectAll").trigger();
        QVERIFY(form.Action("A_Cut").isEnabled());
        QVERIFY(form.Action("A_Copy").isEnabled());
        // Cut puts the text on the clipboard, so Paste must become available here without any
        // outside change.
        form.Action("A_Cut").trigger();
        QCOMPARE(form.Content().toPlainText(), QString());
        QVERIFY(form.Action("A_Paste").isEnabled());
        form.Action("A_Paste").trigger();
        QCOMPARE(form.Content().toPlainText(), QString("some text"));
    }

    void focusStartsInTheTextWhenThereAreRecipientsAndEnterInToMovesOn() {
        TSendSMSForm2 form;
        form.LoadNew(u"", u"138", u"");
        form.show();
        QApplication::setActiveWindow(&form);
        // A window gets its focus through events after it is shown, so the check has to wait for
        // it.
        QVERIFY(WaitFor([&] { return form.Content().hasFocus(); }));
        form.To().setFocus();
        // In a dialog, Enter can press the default button. Here it must only move the focus out of
        // the field and leave the form open.
        QTest::keyClick(&form.To(), Qt::Key_Return);
        QVERIFY(!form.To().hasFocus());
        QVERIFY(form.isVisible());
    }

    void recipientButtonFillsThePickerAndTakesItsChoice() {
        CreateRecipientPicker();
        TUserSelectForm& picker = *RecipientPicker();
        // The first load has to end before the sample groups are put in. The count of two sources
        // then shows that the picker has taken them over.
        QVERIFY(WaitFor([&] { return picker.RefreshButton().isEnabled(); }));
        m_mail->contacts->ReplaceGroups(SampleGroups());
        QVERIFY(WaitFor([&] { return picker.Source().count() == 2; }));
        // Moves the picker off its first source, so that the index recorded below shows whether
        // opening it from the form resets it.
        picker.Source().setCurrentIndex(1);
        TSendSMSForm2 form;
        form.LoadNew(u"", u"\"Ann\" <138>", u"");
        form.show();
        // The values are recorded in the callback and compared outside it, because a failing
        // QCOMPARE inside the lambda would only leave the lambda and let the test go on.
        QStringList seen;
        WhenModalShows<TUserSelectForm>([&](TUserSelectForm& shown) {
            seen << QString::number(shown.Source().currentIndex())
                 << QString::number(shown.Chosen().topLevelItemCount());
            shown.Contacts().topLevelItem(3)->setSelected(true);  // Bob, after the group row
            shown.AddButton().click();
            shown.OkButton().click();
        });
        form.findChild<QPushButton*>("B_SelectContract")->click();
        // The picker opened on source 0 with one chosen row, Ann, taken from the form's recipient
        // field.
        QCOMPARE(seen, QStringList({"0", "1"}));
        QCOMPARE(form.To().text(), QString("\"Ann\" <138>;\"Bob\" <139>;"));
        QVERIFY(form.Modified());
    }

    void phraseReplacesTheSelection() {
        test::WriteAll(PhraseFilePath(), "Call me\r\nOn my way\r\n");
        TSendSMSForm2 form;
        form.LoadNew(u"", u"", u"Hi XX!");
        form.show();
        QTextCursor cursor = form.Content().textCursor();
        // In "Hi XX!" positions 3 to 5 enclose the two X characters. textCursor returns a copy, so
        // the selection takes effect only once it is set back on the editor.
        cursor.setPosition(3);
        cursor.setPosition(5, QTextCursor::KeepAnchor);
        form.Content().setTextCursor(cursor);
        WhenModalShows<TSelectSMSLibForm>([](TSelectSMSLibForm& picker) {
            picker.List().setCurrentItem(picker.List().topLevelItem(1));
            picker.accept();
        });
        form.Action("A_SelectSMSLib").trigger();
        QCOMPARE(form.Content().toPlainText(), QString("Hi On my way!"));
    }

    void theShippedEnglishCoversEveryCaption() {
        // RecipientPicker returns null until the shared picker has been created, and it is
        // dereferenced below.
        CreateRecipientPicker();
        TSendSMSForm2 send;
        TViewSMSForm2 view;
        QCOMPARE(Untranslated(send), QStringList());
        QCOMPARE(Untranslated(*RecipientPicker()), QStringList());
        QCOMPARE(Untranslated(view), QStringList());
        // LoadNew has not been called on this form, so this is the title it has from construction.
        QCOMPARE(send.windowTitle(), QString("New SMS"));
    }

    void showSendSMSFormRunsModallyAndFreesItself() {
        // A QPointer turns null when its object is destroyed, so it can tell after the call
        // whether the form was deleted, where a plain pointer would dangle.
        QPointer<TSendSMSForm2> shown;
        WhenModalShows<TSendSMSForm2>([&](TSendSMSForm2& form) {
            shown = &form;
            QTest::keyClicks(&form.Content(), "hi");
            form.Action("A_Send").trigger();
        });
        QCOMPARE(ShowSendSMSForm(u"", u"138", u""), int(QDialog::Accepted));
        QVERIFY(shown.isNull());
        QCOMPARE(int(m_mail->Items(kFolderOutbox).size()), 1);
        // With no item to edit, the call returns -1 at once, a value that differs from both
        // Accepted and Rejected.
        QCOMPARE(EditSMSItem(nullptr), -1);
    }

private:
    std::unique_ptr<TMailScope> m_mail;
};

}  // namespace plx::formstest

QTEST_MAIN(plx::formstest::SendSMSForm2Test)
#include "SendSMSForm2Test.moc"
