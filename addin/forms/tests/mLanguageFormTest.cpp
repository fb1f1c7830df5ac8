/*
 * Checks how a form takes its captions and font from a language file and writes its captions back
 * to it. A LanguageScope supplies the file, a form with one component of each kind is built under
 * it, and the tests compare the texts on the components with the file's entries. Since the texts
 * are applied while the form is being constructed, the language has to be in place before the
 * form. Saving is tested both by calling SaveFormCaptions and by pressing Ctrl+Shift+S, including
 * a form that refuses the key and a write that fails.
 */
#include "mLanguageForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CodePage.h"
#include "FormsTestSupport.h"
#include "eTntClasses.h"

namespace plx::formstest {

// One component of every kind the translation walk tells apart, each with a
// design text of its own.
class TKindsForm : public TOutlookForm {
    Q_OBJECT
public:
    TKindsForm() {
        setWindowTitle(QStringLiteral("Design form"));
        auto* layout = new QVBoxLayout(this);
        // The object name is the key under which a component's text stands in the form's section.
        // Adding to the layout also makes the form the parent, which puts the component within
        // reach of the walk and lets Qt delete it.
        auto add = [&](QWidget* w, const char* name) {
            w->setObjectName(QLatin1String(name));
            layout->addWidget(w);
            return w;
        };
        menuBar = new QMenuBar(this);
        layout->setMenuBar(menuBar);
        fileMenu = menuBar->addMenu(QStringLiteral("Design file"));
        fileMenu->setObjectName(QStringLiteral("mn_File"));
        // The form is the parent here, while the close action below belongs to the menu. That is
        // why the saved section lists mn_Close straight after mn_File and A_Send only afterwards,
        // although Send comes first in the menu.
        send = new QAction(QStringLiteral("Design send"), this);
        send->setObjectName(QStringLiteral("A_Send"));
        fileMenu->addAction(send);
        // A separator has a name but no caption; the saved section must have no line for it.
        fileMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
        close = fileMenu->addAction(QStringLiteral("Design close"));
        close->setObjectName(QStringLiteral("mn_Close"));

        label = static_cast<QLabel*>(add(new QLabel(QStringLiteral("Design label")), "lb_Name"));
        button =
            static_cast<QPushButton*>(add(new QPushButton(QStringLiteral("Design OK")), "B_OK"));
        kept = static_cast<QPushButton*>(
            add(new QPushButton(QStringLiteral("Design kept")), "B_Kept"));
        missing = static_cast<QPushButton*>(
            add(new QPushButton(QStringLiteral("Design missing")), "B_Missing"));
        check = static_cast<QCheckBox*>(
            add(new QCheckBox(QStringLiteral("Design check")), "cb_Report"));
        group =
            static_cast<QGroupBox*>(add(new QGroupBox(QStringLiteral("Design group")), "gb_Port"));
        auto* groupLayout = new QVBoxLayout(group);
        radio = new QRadioButton(QStringLiteral("Design radio"), group);
        radio->setObjectName(QStringLiteral("rb_Com"));
        groupLayout->addWidget(radio);
        tool = static_cast<QToolButton*>(add(new QToolButton, "tb_Tool"));
        tool->setText(QStringLiteral("Design tool"));
        tabs = static_cast<QTabWidget*>(add(new QTabWidget, "pc_Pages"));
        for (const char* page : {"ts_General", "ts_Advanced"}) {
            // A page is keyed by its own object name, but its caption belongs to the tab widget,
            // so ts_General=General has to end up as the text of tab 0.
            auto* sheet = new QWidget;
            sheet->setObjectName(QLatin1String(page));
            tabs->addTab(sheet, QStringLiteral("Design ") + QLatin1String(page));
        }
        tree = static_cast<QTreeWidget*>(add(new QTreeWidget, "lv_Folders"));
        // Column captions are keyed by the tree's name, "Column" and the index, as in
        // lv_FoldersColumn2. The translation leaves out column 1, which must keep "Design 1".
        tree->setHeaderLabels(
            {QStringLiteral("Design 0"), QStringLiteral("Design 1"), QStringLiteral("Design 2")});
        table = static_cast<QTableWidget*>(add(new QTableWidget(1, 2), "tw_Grid"));
        table->setHorizontalHeaderLabels({QStringLiteral("Grid 0"), QStringLiteral("Grid 1")});
        // The contents of the edit and the memo are translated when the file has an entry for
        // them, but they are not written back by a save.
        edit =
            static_cast<QLineEdit*>(add(new QLineEdit(QStringLiteral("design edit")), "ed_Number"));
        memo = static_cast<QPlainTextEdit*>(
            add(new QPlainTextEdit(QStringLiteral("design memo")), "V_Content"));
        // A component without any caption. The file has an entry for it all the same, which must
        // do no harm.
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("Timer1"));
        // This has to come last: a component created or named after it would miss the translation.
        Loaded();
    }

    // The pointers are for the tests to look through. The objects belong to the form's tree of
    // parents, so nothing here deletes them.
    QMenuBar* menuBar;
    QMenu* fileMenu;
    QAction *send, *close;
    QLabel* label;
    QPushButton *button, *kept, *missing;
    QCheckBox* check;
    QGroupBox* group;
    QRadioButton* radio;
    QToolButton* tool;
    QTabWidget* tabs;
    QTreeWidget* tree;
    QTableWidget* table;
    QLineEdit* edit;
    QPlainTextEdit* memo;
    QTimer* timer;
};

// A form that does not let Ctrl+Shift+S save (as the remote manager does).
class TNoSaveForm : public TmLanguageForm {
    Q_OBJECT
public:
    explicit TNoSaveForm(QWidget* parent = nullptr) : TmLanguageForm(parent) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("ed_Text"));
        auto* label = new QLabel(QStringLiteral("Other form"), this);
        label->setObjectName(QStringLiteral("lb_Other"));
        Loaded();
    }

protected:
    // Returning false withholds the key from the form's own handling, so Ctrl+Shift+S must save
    // nothing here.
    bool FormKeyDown(QKeyEvent&) override { return false; }
};

// The section holds 19 entries, with the special cases among them: b_ok differs in case from B_OK,
// B_Kept is empty, Timer1 names something without a caption, and B_Missing has no entry at all.
// [system] and [After] are there to show that a save leaves other sections alone.
const char kTranslation[] =
    "[Messages]\r\n"
    "M_Title=Title\r\n"
    "[system]\r\n"
    "FontName=DejaVu Sans\r\n"
    "FontSize=11\r\n"
    "[TKindsForm]\r\n"
    "TKindsForm=Translated form\r\n"
    "lb_Name=Name:\r\n"
    "b_ok=OK\r\n"
    "B_Kept=\r\n"
    "cb_Report=Ask for a report\r\n"
    "rb_Com=Serial port\r\n"
    "gb_Port=Connection\r\n"
    "tb_Tool=Tool\r\n"
    "ts_General=General\r\n"
    "ts_Advanced=Advanced\r\n"
    "lv_FoldersColumn0=Folder\r\n"
    "lv_FoldersColumn2=Messages\r\n"
    "tw_GridColumn1=Count\r\n"
    "ed_Number=+441234\r\n"
    "V_Content=Hello\r\n"
    "mn_File=&File\r\n"
    "A_Send=&Send\r\n"
    "mn_Close=Close\r\n"
    "Timer1=not a caption\r\n"
    "[After]\r\n"
    "Key=kept\r\n";

// What SaveFormCaptions writes of the translated form, in order.
const std::vector<std::u16string> kSavedSection = {
    u"TKindsForm=Translated form",
    u"mn_File=&File",
    u"mn_Close=Close",
    u"A_Send=&Send",
    u"lb_Name=Name:",
    u"B_OK=OK",
    u"B_Kept=Design kept",
    u"B_Missing=Design missing",
    u"cb_Report=Ask for a report",
    u"gb_Port=Connection",
    u"rb_Com=Serial port",
    u"tb_Tool=Tool",
    u"ts_General=General",
    u"ts_Advanced=Advanced",
};

class LanguageFormTest : public QObject {
    Q_OBJECT
private slots:
    // The captions "outside the code page" are outside this one.
    void initTestCase() { SetSystemCodePage("WINDOWS-1252"); }

    void translateFormAppliesEveryKind() {
        LanguageScope language(kTranslation);
        TKindsForm form;
        // The class name comes without its namespace, since it is also the name of the section and
        // the key of the window title.
        QCOMPARE(form.FormClassName(), QStringLiteral("TKindsForm"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Translated form"));
        QCOMPARE(form.fileMenu->title(), QStringLiteral("&File"));
        QCOMPARE(form.send->text(), QStringLiteral("&Send"));
        QCOMPARE(form.close->text(), QStringLiteral("Close"));
        QCOMPARE(form.label->text(), QStringLiteral("Name:"));
        QCOMPARE(form.button->text(), QStringLiteral("OK"));         // names without regard to case
        QCOMPARE(form.kept->text(), QStringLiteral("Design kept"));  // empty value
        QCOMPARE(form.missing->text(), QStringLiteral("Design missing"));
        QCOMPARE(form.check->text(), QStringLiteral("Ask for a report"));
        QCOMPARE(form.group->title(), QStringLiteral("Connection"));
        QCOMPARE(form.radio->text(), QStringLiteral("Serial port"));
        QCOMPARE(form.tool->text(), QStringLiteral("Tool"));
        QCOMPARE(form.tabs->tabText(0), QStringLiteral("General"));
        QCOMPARE(form.tabs->tabText(1), QStringLiteral("Advanced"));
        QCOMPARE(form.tree->headerItem()->text(0), QStringLiteral("Folder"));
        QCOMPARE(form.tree->headerItem()->text(1), QStringLiteral("Design 1"));
        QCOMPARE(form.tree->headerItem()->text(2), QStringLiteral("Messages"));
        QCOMPARE(form.table->horizontalHeaderItem(0)->text(), QStringLiteral("Grid 0"));
        QCOMPARE(form.table->horizontalHeaderItem(1)->text(), QStringLiteral("Count"));
        QCOMPARE(form.edit->text(), QStringLiteral("+441234"));
        QCOMPARE(form.memo->toPlainText(), QStringLiteral("Hello"));
        QCOMPARE(form.font().family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(form.font().pointSize(), 11);
        // The label is given no font of its own; it has to inherit the form's.
        QCOMPARE(form.label->font().pointSize(), 11);
        QVERIFY(!form.windowIcon().isNull());
        // Equal cache keys mean that the form uses the add-in's icon itself and not just one that
        // looks like it.
        QCOMPARE(form.windowIcon().cacheKey(), AddinIcon().cacheKey());
    }

    void missingLanguageFileKeepsDesign() {
        LanguageScope language("");
        // Loading a file that does not exist must leave no translation behind, so the design texts
        // stay and the font falls back to Tahoma 8.
        LoadLanguage(language.Folder().file("absent.ini"));
        TKindsForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Design form"));
        QCOMPARE(form.label->text(), QStringLiteral("Design label"));
        QCOMPARE(form.tree->headerItem()->text(0), QStringLiteral("Design 0"));
        // font().family() gives back the family that was asked for, so the check holds even where
        // that font is not installed.
        QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(form.font().pointSize(), 8);
    }

    void languageFont_data() {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("size");
        QTest::newRow("both given") << "FontName=Arial\r\nFontSize=12\r\n"
                                    << "Arial" << 12;
        // Name and size fall back separately: a bad size gives 8 but keeps the family Arial.
        QTest::newRow("size not a number") << "FontName=Arial\r\nFontSize=large\r\n"
                                           << "Arial" << 8;
        QTest::newRow("none given") << ""
                                    << "Tahoma" << 8;
        QTest::newRow("size not positive") << "FontSize=0\r\n"
                                           << "Tahoma" << 8;
    }
    void languageFont() {
        QFETCH(QString, entries);
        QFETCH(QString, family);
        QFETCH(int, size);
        // The entries are appended to the section header, so the row with no entries tests an
        // empty [system] section.
        LanguageScope language("[system]\r\n" + entries.toStdString());
        TNoSaveForm form;
        QCOMPARE(form.font().family(), family);
        QCOMPARE(form.font().pointSize(), size);
    }

    void savedCaptionsReproduceTheSection() {
        LanguageScope language(kTranslation);
        {
            TKindsForm form;
            // Being a child of the form, it lies in the path of the walk. Its label lb_Other must
            // still not turn up in the section of the outer form.
            TNoSaveForm opened(&form);  // a form of its own, not a component
            SaveFormCaptions(form, form.FormClassName());
        }
        // The list is compared as a whole, so order counts and old entries must be gone: 19
        // entries became 14, without the columns, the edit, the memo and the timer. B_Kept and
        // B_Missing now carry their design texts.
        QCOMPARE(language.Section(u"TKindsForm"), kSavedSection);
        // The rest of the file is untouched and it stays in its code page.
        QCOMPARE(language.Section(u"After"), std::vector<std::u16string>{u"Key=kept"});
        // rfind with position 0 can only match at the very start, so this says that the file does
        // not begin with the UTF-16 byte order mark.
        QVERIFY(language.Bytes().rfind("\xFF\xFE", 0) != 0);

        // A form loaded from the saved section shows what the first one showed.
        TKindsForm again;
        QCOMPARE(again.windowTitle(), QStringLiteral("Translated form"));
        QCOMPARE(again.radio->text(), QStringLiteral("Serial port"));
        QCOMPARE(again.tabs->tabText(1), QStringLiteral("Advanced"));
        QCOMPARE(again.send->text(), QStringLiteral("&Send"));
        // Saving what was just loaded from a saved section must change nothing.
        SaveFormCaptions(again, again.FormClassName());
        QCOMPARE(language.Section(u"TKindsForm"), kSavedSection);
    }

    void captionsOutsideTheCodePageReadBackWhole() {
        LanguageScope language(kTranslation);
        const QString chinese = QStringLiteral("发送(&S)");
        // U+1F4E8 lies beyond 16 bits and takes two UTF-16 units, so the test also shows that such
        // a pair is not split or lost.
        const QString emoji = QString::fromUtf16(u"Send \U0001F4E8");
        {
            TKindsForm form;  // translated, then changed as a translator might
            form.setWindowTitle(QStringLiteral("多语言支持"));
            form.send->setText(chinese);
            form.label->setText(emoji);
            // The outer spaces, and the quotation marks of the next caption, are characters an INI
            // reader commonly strips; both must come back as they were set.
            form.button->setText(QStringLiteral("  padded  "));
            form.check->setText(QStringLiteral("\"quoted\""));
            form.tabs->setTabText(0, QStringLiteral("Général"));
            SaveFormCaptions(form, form.FormClassName());
        }
        QVERIFY(language.Bytes().rfind("\xFF\xFE", 0) == 0);  // now UTF-16
        // Nothing else in the file is lost by the change of encoding.
        QCOMPARE(language.Section(u"After"), std::vector<std::u16string>{u"Key=kept"});
        // FontName and FontSize, the two entries the section began with.
        QCOMPARE(language.Section(u"system").size(), std::size_t(2));
        // The file has changed its encoding since it was loaded, so it is loaded afresh; the new
        // form below then shows what the file holds and not what was read before the save.
        LoadLanguage(language.Path());
        QCOMPARE(Translate(u"M_Title"), u"Title");

        TKindsForm again;
        QCOMPARE(again.windowTitle(), QStringLiteral("多语言支持"));
        QCOMPARE(again.send->text(), chinese);
        QCOMPARE(again.label->text(), emoji);
        QCOMPARE(again.button->text(), QStringLiteral("  padded  "));
        QCOMPARE(again.check->text(), QStringLiteral("\"quoted\""));
        QCOMPARE(again.tabs->tabText(0), QStringLiteral("Général"));
        // This caption was not changed before the save, so it must still read as translated.
        QCOMPARE(again.group->title(), QStringLiteral("Connection"));
    }

    void ctrlShiftSSavesFromAnyControl() {
        LanguageScope language(kTranslation);
        TKindsForm form;
        form.show();
        QApplication::setActiveWindow(&form);
        // The keys go to the edit and not to the form, because the shortcut has to work whichever
        // control has the focus.
        form.edit->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClicks(form.edit, QStringLiteral("9"));
        QCOMPARE(form.edit->text(), QStringLiteral("+4412349"));  // other keys reach the control
        QVERIFY(language.Presenter().Boxes().empty());

        // The file is replaced after the form was built, so the section found after the save can
        // only come from the captions on the form, and the old entry has to be gone.
        test::WriteAll(language.Path(), "[TKindsForm]\r\nold=entry\r\n");
        QTest::keyClick(form.edit, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(language.Section(u"TKindsForm"), kSavedSection);
        auto boxes = language.Presenter().Boxes();
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(Q(boxes[0].text), Q(TmLanguageForm::kSavedCaptionsText));
        QCOMPARE(boxes[0].icon, MsgIcon::None);
        // The shortcut must not reach the edit as typing.
        QCOMPARE(form.edit->text(), QStringLiteral("+4412349"));
    }

    void ctrlShiftSDoesNothingWhereTheFormRefuses() {
        LanguageScope language("[TNoSaveForm]\r\ned_Text=x\r\n");
        TNoSaveForm form;
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        // A save would have written the label lb_Other and dropped ed_Text, so the unchanged
        // section proves that none took place.
        QCOMPARE(language.Section(u"TNoSaveForm"), std::vector<std::u16string>{u"ed_Text=x"});
        QVERIFY(language.Presenter().Boxes().empty());
    }

    void failedWriteRaisesAndTellsTheUser() {
        LanguageScope language(kTranslation);
        TKindsForm form;
        // The replaced rename reports failure, so the new contents can't take the place of the old
        // file.
        IniFile::SetRenameForTesting([](const std::string&, const std::string&) { return false; });
        bool raised = false;
        try {
            // Called directly, the failure reaches the caller as an exception; through the
            // shortcut further down, the same failure has to become a warning box.
            SaveFormCaptions(form, form.FormClassName());
        } catch (const EIniFileException& e) {
            raised = true;
            QCOMPARE(QString::fromUtf8(e.what()),
                     QString::fromStdString("Unable to write to " + language.Path()));
        }
        QVERIFY(raised);
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.edit->setFocus();
        QTest::keyClick(form.edit, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        // The hook is static and would stay in force for later writes; an empty function takes it
        // out.
        IniFile::SetRenameForTesting({});
        auto boxes = language.Presenter().Boxes();
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].icon, MsgIcon::Warning);
        QVERIFY(Q(boxes[0].text).startsWith(QStringLiteral("Unable to write to ")));
        // The file is as it was.
        QCOMPARE(language.Section(u"TKindsForm").front(), u"TKindsForm=Translated form");
        // All 19 original entries are still there; a save that got through would have left 14.
        QCOMPARE(language.Section(u"TKindsForm").size(), std::size_t(19));
    }
};

}  // namespace plx::formstest

QTEST_MAIN(plx::formstest::LanguageFormTest)
#include "mLanguageFormTest.moc"
