/*
 * Exercises the recipient picker: its list of sources, the contacts of the chosen source,
 * type-ahead search, and moving rows into and out of the chosen list. Contacts reach the picker
 * through notices handled by the event loop, so each test starts only after init has waited for
 * the sample groups to appear. The row positions used in the tests depend on those groups and on
 * the order checked in the first test. Most tests use the picker built by init, while the last one
 * follows the separate shared picker.
 */
#include "UserSelectFrm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "QtWideText.h"
#include "SMSFormsTestSupport.h"
#include "eClasses.h"

namespace plx::formstest {
namespace {

// Joins name and number with a bar, so one comparison covers both columns and the row order.
QStringList Rows(const QTreeWidget& list) {
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        rows << list.topLevelItem(i)->text(0) + "|" + list.topLevelItem(i)->text(1);
    return rows;
}

// Goes through the rows from top to bottom, so the result follows the list order and not the order
// of selection. It gives names only, and two rows are called "Friends".
QStringList SelectedRows(const QTreeWidget& list) {
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        if (list.topLevelItem(i)->isSelected()) rows << list.topLevelItem(i)->text(0);
    return rows;
}

}  // namespace

class UserSelectFrmTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_mail = std::make_unique<TMailScope>();
        m_picker = std::make_unique<TUserSelectForm>();
        // The first load of the (empty) profile ends with the notice.
        QVERIFY(WaitFor([&] { return m_picker->RefreshButton().isEnabled(); }));
        // The groups are replaced only after the first load is over. Two sources in the box then
        // show that the picker has processed the new notice.
        m_mail->contacts->ReplaceGroups(SampleGroups());
        QVERIFY(WaitFor([&] { return m_picker->Source().count() == 2; }));
        m_picker->show();
    }
    void cleanup() {
        // The picker is destroyed while the contacts and the mail client it works with still
        // exist.
        m_picker.reset();
        m_mail.reset();
    }

    void listsTheSourcesAndTheGroupsOfTheFirst() {
        QCOMPARE(m_picker->Source().itemText(0), QString("Contacts"));
        QCOMPARE(m_picker->Source().itemText(1), QString("Friends"));
        // The first source lists the group itself at both ends with the contacts between them.
        // Later tests rely on these positions: Ann is row 2, Bob is row 3 and the last row is 5.
        // The entry for 140 shows its number in both columns.
        QCOMPARE(Rows(m_picker->Contacts()),
                 QStringList({"Friends|[Friends]", "Andy|1300", "Ann|138", "Bob|139", "140|140",
                              "Friends|[Friends]"}));
        m_picker->Source().setCurrentIndex(1);
        QCOMPARE(Rows(m_picker->Contacts()), QStringList({"Ann|138", "Bob|139"}));
    }

    void theSourceChoiceSurvivesANotice() {
        m_picker->Source().setCurrentIndex(1);
        TContactGroupList groups = SampleGroups();
        // The extra member serves as the signal: Friends had two rows, so a third shows that the
        // notice has been handled. Had the picker gone back to the first source, the list would
        // have six rows and the wait would fail.
        groups[1]->Add(u"6", u"Cleo", u"150");
        m_mail->contacts->ReplaceGroups(groups);
        QVERIFY(WaitFor([&] { return Rows(m_picker->Contacts()).size() == 3; }));
        QCOMPARE(m_picker->Source().currentIndex(), 1);
        QCOMPARE(Rows(m_picker->Contacts()).last(), QString("Cleo|150"));
    }

    void chosenListLoadsAndJoins() {
        // The three entries cover a group, a named number and a bare number. Joining them puts
        // quotes around Ann's name, leaves the bare number bare and adds no semicolon at the end.
        m_picker->LoadChosenList(u"[Friends];Ann <138>;139");
        QCOMPARE(Rows(m_picker->Chosen()),
                 QStringList({"Friends|[Friends]", "Ann|138", "139|139"}));
        QCOMPARE(ToQString(m_picker->ChosenListText()), QString("[Friends];\"Ann\" <138>;139"));
        // Loading replaces the chosen rows instead of adding to them, so an empty list clears what
        // was there.
        m_picker->LoadChosenList(u"");
        QCOMPARE(m_picker->Chosen().topLevelItemCount(), 0);
    }

    void typeAhead_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("selected");
        // Andy's 1300, Ann's 138 and Bob's 139 all start with these digits; the first match in row
        // order is selected, and only that one.
        QTest::newRow("digits match the number") << "13" << QStringList({"Andy"});
        QTest::newRow("a number further on") << "139" << QStringList({"Bob"});
        QTest::newRow("letters match the name, case ignored") << "an" << QStringList({"Andy"});
        // The search runs again after each key: "A" and "AN" both find Andy first, and the third
        // letter moves the selection on to Ann.
        QTest::newRow("upper case") << "ANN" << QStringList({"Ann"});
        QTest::newRow("nothing matches") << "Zed" << QStringList();
    }
    void typeAhead() {
        QFETCH(QString, typed);
        QFETCH(QStringList, selected);
        QTest::keyClicks(&m_picker->Search(), typed);
        QCOMPARE(SelectedRows(m_picker->Contacts()), selected);
    }

    void arrowsMoveTheSelectionWithinTheList() {
        QTest::keyClicks(&m_picker->Search(), "Bob");
        QCOMPARE(SelectedRows(m_picker->Contacts()), QStringList({"Bob"}));
        QTest::keyClick(&m_picker->Search(), Qt::Key_Up);
        QCOMPARE(SelectedRows(m_picker->Contacts()), QStringList({"Ann"}));
        // From Ann in row 2, three steps down pass rows 3 and 4 and end on row 5.
        QTest::keyClick(&m_picker->Search(), Qt::Key_Down);
        QTest::keyClick(&m_picker->Search(), Qt::Key_Down);
        QTest::keyClick(&m_picker->Search(), Qt::Key_Down);
        QCOMPARE(SelectedRows(m_picker->Contacts()), QStringList({"Friends"}));  // the last row
        QTest::keyClick(&m_picker->Search(), Qt::Key_Down);
        // The item is compared and not its name, because the top row is called "Friends" too and a
        // jump back to the start would look the same.
        QCOMPARE(m_picker->Contacts().currentItem(), m_picker->Contacts().topLevelItem(5));
        QCOMPARE(m_picker->Search().text(), QString("Bob"));  // the keys were swallowed
    }

    void enterAddsTheSelectionAndSelectsTheSearchText() {
        QTest::keyClicks(&m_picker->Search(), "Zed");
        QTest::keyClick(&m_picker->Search(), Qt::Key_Return);
        QCOMPARE(m_picker->Chosen().topLevelItemCount(), 0);
        // The search text is selected even when nothing was added, so the next key typed replaces
        // it.
        QCOMPARE(m_picker->Search().selectedText(), QString("Zed"));
        QVERIFY(m_picker->isVisible());  // Enter did not close the dialog
        m_picker->Search().clear();
        QTest::keyClicks(&m_picker->Search(), "ann");
        QTest::keyClick(&m_picker->Search(), Qt::Key_Return);
        QCOMPARE(Rows(m_picker->Chosen()), QStringList({"Ann|138"}));
        QCOMPARE(m_picker->Search().selectedText(), QString("ann"));
    }

    void addCopiesTheSelectedRowsInOrderAndRemoveDeletesTheChosen() {
        // Bob is selected before the group, yet the group is added first: rows are copied in list
        // order. The selection stays after adding, so the second click adds the same two again.
        m_picker->Contacts().topLevelItem(3)->setSelected(true);
        m_picker->Contacts().topLevelItem(0)->setSelected(true);
        m_picker->AddButton().click();
        m_picker->AddButton().click();  // duplicates are the send form's to remove
        QCOMPARE(Rows(m_picker->Chosen()),
                 QStringList({"Friends|[Friends]", "Bob|139", "Friends|[Friends]", "Bob|139"}));
        // Taking out row 1 moves the row after it up, and both marked rows must still go. What
        // remains are the old rows 0 and 3.
        m_picker->Chosen().topLevelItem(1)->setSelected(true);
        m_picker->Chosen().topLevelItem(2)->setSelected(true);
        m_picker->RemoveButton().click();
        QCOMPARE(Rows(m_picker->Chosen()), QStringList({"Friends|[Friends]", "Bob|139"}));
        // With nothing selected, both buttons must leave the chosen list as it is.
        m_picker->Chosen().clearSelection();
        m_picker->RemoveButton().click();
        QCOMPARE(m_picker->Chosen().topLevelItemCount(), 2);
        m_picker->Contacts().clearSelection();
        m_picker->AddButton().click();
        QCOMPARE(m_picker->Chosen().topLevelItemCount(), 2);
    }

    void doubleClickAdds() {
        QTreeWidget& list = m_picker->Contacts();
        const QRect rect = list.visualItemRect(list.topLevelItem(2));
        // The single click comes first, as it would from a user, and makes the row current before
        // the double click. The rectangle is in viewport coordinates, so the events go there.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(Rows(m_picker->Chosen()), QStringList({"Ann|138"}));
    }

    void refreshReadsTheMailClientAgain() {
        ComPtr<ol::MAPIFolder> folder =
            m_mail->Mail()->GetNamespace(u"MAPI")->GetDefaultFolder(ol::olFolderContacts);
        ComPtr<ol::OutlookItem> item = folder->Items()->Add(ol::olContactItem);
        ComPtr<ol::ContactItem> contact = item.As<ol::ContactItem>();
        contact->SetFullName(u"Cleo");
        contact->SetMobileTelephoneNumber(u"150");
        // The contact has to be saved in the mail client's own folder, since that is where a
        // refresh reads from. The sample groups were put directly into the contacts manager, so
        // Bob is gone afterwards.
        item->Save();
        m_picker->RefreshButton().click();
        // Disabled until the manager's notice arrives.
        QVERIFY(!m_picker->RefreshButton().isEnabled());
        QVERIFY(WaitFor([&] { return m_picker->RefreshButton().isEnabled(); }));
        QCOMPARE(m_picker->Source().currentIndex(), 0);
        QVERIFY(Rows(m_picker->Contacts()).contains("Cleo|150"));
        QVERIFY(!Rows(m_picker->Contacts()).contains("Bob|139"));
    }

    void aPickerMadeWhenContactsAreLoadedFillsAtOnce() {
        TUserSelectForm second;
        // Even with contacts already loaded, a new picker starts with the button disabled and
        // fills when its notice is handled, so the event loop has to run before its rows are
        // checked.
        QVERIFY(!second.RefreshButton().isEnabled());
        QVERIFY(WaitFor([&] { return second.RefreshButton().isEnabled(); }));
        QCOMPARE(second.Source().count(), 2);
        QCOMPARE(second.Contacts().topLevelItemCount(), 6);
    }

    void theSharedPickerLivesFromCreateToFree() {
        // The picker built by init is an instance of its own and does not count as the shared one.
        QVERIFY(!RecipientPicker());
        CreateRecipientPicker();
        TUserSelectForm* first = RecipientPicker();
        QVERIFY(first);
        // Creating it a second time keeps the existing instance, so pointers already handed out
        // stay valid until it is freed.
        CreateRecipientPicker();
        QCOMPARE(RecipientPicker(), first);
        FreeRecipientPicker();
        QVERIFY(!RecipientPicker());
    }

private:
    // Members are destroyed in reverse order of declaration, so with the scope declared first the
    // picker would go before it even without cleanup.
    std::unique_ptr<TMailScope> m_mail;
    std::unique_ptr<TUserSelectForm> m_picker;
};

}  // namespace plx::formstest

QTEST_MAIN(plx::formstest::UserSelectFrmTest)
#include "UserSelectFrmTest.moc"
