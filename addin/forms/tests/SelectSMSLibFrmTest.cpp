/*
 * Drives the phrase picker dialog with phrase files written into a temporary folder, and compares
 * the rows it lists, the code it returns and the phrase it hands back. Before each test, init
 * points the application at a new folder and swaps in a recording presenter; cleanup undoes this
 * in reverse. Tests of loading build the form directly after writing the file, because the rows
 * are read while the form is constructed. PickPhrase blocks in a modal loop, so pickPhrase queues
 * the user's action with WhenPickerShows before each call.
 */
#include "SelectSMSLibFrm.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "AppPublic.h"
#include "CodePage.h"
#include "FormsTestSupport.h"

namespace plx::formstest {
namespace {

std::string Utf16BeFile(std::u16string_view text) {
    // The literal holds just the big-endian byte order mark. Each UTF-16 unit follows with its
    // high byte first, and a character beyond U+FFFF goes out as its two surrogates: U+1F44D is
    // D83D DC4D, written D8 3D DC 4D.
    std::string bytes("\xFE\xFF");
    for (char16_t c : text) {
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c & 0xFF);
    }
    return bytes;
}

QStringList Rows(const QTreeWidget& list) {
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i) rows << list.topLevelItem(i)->text(0);
    return rows;
}

// Runs act on the picker once it is shown modally.
void WhenPickerShows(std::function<void(TSelectSMSLibForm&)> act) {
    // The function lives behind a shared pointer so that it can hand itself to the next timer and
    // outlast this call.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        // The cast gives null both when no modal window is up and when another kind of window is,
        // and either case leads to another try 5 ms later.
        if (auto* form = qobject_cast<TSelectSMSLibForm*>(QApplication::activeModalWidget())) {
            act(*form);
            return;
        }
        QTimer::singleShot(5, *poll);
    };
    // A zero timer fires only once an event loop runs. The modal loop of the later call provides
    // one, so this function has to be called first.
    QTimer::singleShot(0, *poll);
}

void DoubleClickRow(QTreeWidget& list, int row) {
    // visualItemRect answers in viewport coordinates, so the clicks are sent to the viewport and
    // not to the tree itself.
    QRect rect = list.visualItemRect(list.topLevelItem(row));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, rect.center());
}

}  // namespace

class SelectSMSLibFrmTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SetSystemCodePage("WINDOWS-1252"); }  // for the ANSI row
    void init() {
        m_dir = std::make_unique<test::TempFolder>();
        InitializeAppPublic(m_dir->path());
        // No test writes this file, so captions come from a language file only where a test loads
        // one itself.
        LoadLanguage(m_dir->file("absent.ini"));
        m_presenter = std::make_shared<RecordingPresenter>();
        // SetPresenter hands back the presenter it replaces, which cleanup puts in place again.
        m_previous = SetPresenter(m_presenter);
    }
    void cleanup() {
        SetPresenter(m_previous);
        UnloadLanguage();
        FinalizeAppPublic();
        // The folder goes last, after the application state that was initialized with its path has
        // been finalized.
        m_dir.reset();
    }

    void readsThePhraseFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows");
        const QStringList accented = {QStringLiteral("Café at 5?"), QStringLiteral("Bye")};
        const QStringList chinese = {QStringLiteral("你好"), QStringLiteral("OK \U0001F44D")};
        // The size is passed explicitly because UTF-16 text holds zero bytes: the O of OK is 00 4F
        // in big-endian order, and a length found by searching for a terminator would stop there.
        auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
        QTest::newRow("ANSI") << bytes("Caf\xE9 at 5?\r\nBye\r\n") << accented;
        QTest::newRow("UTF-16LE with its mark")
            << bytes(Utf16LeFile(u"你好\r\nOK \U0001F44D\r\n")) << chinese;
        // This text ends without a line break, and its last line must still become a row.
        QTest::newRow("UTF-16BE with its mark")
            << bytes(Utf16BeFile(u"你好\r\nOK \U0001F44D")) << chinese;
        QTest::newRow("UTF-8 with its mark")
            << bytes("\xEF\xBB\xBF\xE4\xBD\xA0\xE5\xA5\xBD\nOK \xF0\x9F\x91\x8D\n") << chinese;
        // Three CR LF pairs give three rows, so a pair counts as one break and the last one opens
        // no further row.
        QTest::newRow("blank lines stay, a final break adds none")
            << bytes("one\r\n\r\ntwo\r\n") << QStringList{"one", "", "two"};
        QTest::newRow("LF and CR end lines too") << bytes("a\nb\rc") << QStringList{"a", "b", "c"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }
    void readsThePhraseFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        m_dir->Write("SMSLib.txt", bytes.toStdString());
        TSelectSMSLibForm form;
        QCOMPARE(Rows(form.List()), rows);
        QCOMPARE(form.List().columnCount(), 1);
    }

    void phraseFileNamedInTheSettings() {
        // Both phrase files exist, so the single row shows which one was read. The settings are
        // written after init has run, so the name must be looked up later than that.
        m_dir->Write("PLX.ini", "[system]\r\nSMSLib=mine.txt\r\n");
        m_dir->Write("mine.txt", "Mine\r\n");
        m_dir->Write("SMSLib.txt", "Default\r\n");
        TSelectSMSLibForm form;
        QCOMPARE(Rows(form.List()), QStringList{"Mine"});
    }

    void missingPhraseFileGivesAnEmptyList() {
        TSelectSMSLibForm form;
        QCOMPARE(form.List().topLevelItemCount(), 0);
        QVERIFY(!form.HasSelection());
    }

    void pickPhrase() {
        m_dir->Write("SMSLib.txt", "First\r\nSecond\r\nThird\r\n");
        std::u16string phrase = u"unchanged";

        // Rows count from zero, so row 1 is "Second".
        WhenPickerShows([](TSelectSMSLibForm& form) { DoubleClickRow(form.List(), 1); });
        QCOMPARE(PickPhrase(phrase), IDOK);
        QCOMPARE(Q(phrase), QStringLiteral("Second"));

        WhenPickerShows([](TSelectSMSLibForm& form) {
            form.List().setCurrentItem(form.List().topLevelItem(2));
            QTest::mouseClick(form.findChild<QPushButton*>("B_OK"), Qt::LeftButton);
        });
        QCOMPARE(PickPhrase(phrase), IDOK);
        QCOMPARE(Q(phrase), QStringLiteral("Third"));

        // The phrase is reset once for the three cancelled runs that follow. The one comparison at
        // the end therefore shows that Cancel, Escape and an empty OK all leave the caller's
        // string alone.
        phrase = u"unchanged";
        WhenPickerShows([](TSelectSMSLibForm& form) {
            form.List().setCurrentItem(form.List().topLevelItem(0));
            QTest::mouseClick(form.findChild<QPushButton*>("B_Cancel"), Qt::LeftButton);
        });
        QCOMPARE(PickPhrase(phrase), IDCANCEL);

        WhenPickerShows([](TSelectSMSLibForm& form) { QTest::keyClick(&form, Qt::Key_Escape); });
        QCOMPARE(PickPhrase(phrase), IDCANCEL);

        // OK with no row selected is a cancel.
        WhenPickerShows([](TSelectSMSLibForm& form) {
            QTest::mouseClick(form.findChild<QPushButton*>("B_OK"), Qt::LeftButton);
        });
        QCOMPARE(PickPhrase(phrase), IDCANCEL);
        QCOMPARE(Q(phrase), QStringLiteral("unchanged"));
    }

    void editButtonOpensThePhraseFile() {
        m_dir->Write("SMSLib.txt", "First\r\n");
        TSelectSMSLibForm form;
        // The file grows after the form has read it, so the row check below can tell a reload from
        // the list read at construction.
        m_dir->Write("SMSLib.txt", "First\r\nAdded while open\r\n");
        QTest::mouseClick(form.findChild<QPushButton*>("B_EditSMSLib"), Qt::LeftButton);
        auto launches = m_presenter->Launches();
        QCOMPARE(launches.size(), std::size_t(1));
        QCOMPARE(launches[0].program, std::string("xdg-open"));
        QCOMPARE(launches[0].args, std::vector<std::string>{m_dir->file("SMSLib.txt")});
        QCOMPARE(Rows(form.List()), QStringList{"First"});  // not reloaded
    }

    void columnFollowsTheListWidth() {
        m_dir->Write("SMSLib.txt", "First\r\n");
        TSelectSMSLibForm form;
        form.show();
        // Two widths are tried so that a column width which fits the first by chance fails at the
        // second. The comparison is retried while events run, since the layout may settle only
        // after the resize.
        for (int width : {300, 520}) {
            form.resize(width, 300);
            QTRY_COMPARE(form.List().columnWidth(0), form.List().width() - 6);
        }
    }

    void shippedEnglishCaptions() {
        // This must come before the form is built, as the captions are checked without any further
        // call on it.
        LoadLanguage(PLX_SOURCE_DIR "/data/English.ini");
        TSelectSMSLibForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Choose a Phrase"));
        QCOMPARE(form.findChild<QPushButton*>("B_OK")->text(), QStringLiteral("OK"));
        QCOMPARE(form.findChild<QPushButton*>("B_Cancel")->text(), QStringLiteral("Cancel"));
        QCOMPARE(form.findChild<QPushButton*>("B_EditSMSLib")->text(),
                 QStringLiteral("Edit Phrases..."));
        QVERIFY(!form.windowIcon().isNull());
    }

private:
    std::unique_ptr<test::TempFolder> m_dir;
    std::shared_ptr<RecordingPresenter> m_presenter;
    std::shared_ptr<Presenter> m_previous;
};

}  // namespace plx::formstest

// The test class is declared in a source file, so the meta-object code generated for it has to be
// included here, after the class.
QTEST_MAIN(plx::formstest::SelectSMSLibFrmTest)
#include "SelectSMSLibFrmTest.moc"
