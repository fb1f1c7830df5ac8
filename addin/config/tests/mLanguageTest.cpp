/*
 * Checks message lookup, formatting and message boxes over a language file. Loading sets shared
 * state that the free functions read, so the fixtures unload it after each test. Small files
 * written on the spot pin the lookup rules; the delivered English file is then checked for its
 * keys, placeholders and captions. The box tests add a recording presenter and compare text,
 * caption, icon and buttons with what was asked for.
 */
#include "mLanguage.h"

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "WideText.h"
#include "eTntClasses.h"
#include "eTntSysUtils.h"

namespace plx {
namespace {

using test::TempFolder;

class LanguageTest : public ::testing::Test {
protected:
    // The loaded file is shared by the free functions, so leaving it in place would let one test
    // answer for the next. This runs before m_dir removes the folder.
    void TearDown() override { UnloadLanguage(); }
    void Load(const std::string& text) {
        test::WriteAll(m_dir.file("lang.ini"), text);
        LoadLanguage(m_dir.file("lang.ini"));
    }
    TempFolder m_dir;
};

TEST_F(LanguageTest, Lookups) {
    // c_InBox stands in both sections with different values, so a lookup in the wrong section
    // would show. The doubled backslashes reach the file as single ones: Q_Save holds a backslash
    // and an n, not a line break.
    Load(
        "[Messages]\r\n"
        "Q_Save=Line one\\nLine two\r\n"
        "M_Reply=Answer\r\n"
        "c_InBox=Incoming\r\n"
        "M_Empty=\r\n"
        "M_Path=C:\\data\\N\\\r\n"
        "[BasicCaptions]\r\n"
        "c_InBox=Inbox caption\r\n");
    struct Case {
        const char* label;
        std::u16string key, expected;
    } cases[] = {
        {"\\n becomes CR LF", u"Q_Save", u"Line one\r\nLine two"},
        {"keys without regard to case", u"q_save", u"Line one\r\nLine two"},
        {"missing key shows the key", u"M_SMS_CountANSI", u"M_SMS_CountANSI"},
        {"empty value shows the key", u"M_Empty", u"M_Empty"},
        {"only backslash + n is special", u"M_Path", u"C:\\data\\N\\"},
    };
    // In M_Path the backslash stands before d, before a capital N and at the end; none of these is
    // changed, so the escape depends on case.
    for (const auto& c : cases) EXPECT_EQ(Translate(c.key), c.expected) << c.label;

    EXPECT_EQ(TranslateOr(u"M_Reply", u"Reply SMS"), u"Answer");
    // The second argument is the text to use when the key has no translation.
    EXPECT_EQ(TranslateOr(u"M_Forward", u"Forward"), u"Forward");
    EXPECT_EQ(TranslateIfKey(u"c_InBox"), u"Incoming");
    // Text that is no key comes back as it is.
    EXPECT_EQ(TranslateIfKey(u"Inbox"), u"Inbox");
    EXPECT_EQ(TranslateIfKey(u"M"), u"M");
    // Captions come from their own section.
    EXPECT_EQ(BasicCaption(u"C_INBOX"), u"Inbox caption");
    // A caption missing from its section gives the key, as with messages.
    EXPECT_EQ(BasicCaption(u"c_SendBox"), u"c_SendBox");
}

TEST_F(LanguageTest, UnicodeLanguageFile) {
    // FF FE is the byte order mark of little-endian UTF-16; the text is appended behind it in the
    // same order.
    std::string bytes("\xFF\xFE");
    AppendUtf16Le(u"[Messages]\r\nM_Title=\u77ed\u4fe1\r\n", bytes);
    Load(bytes);
    EXPECT_EQ(Translate(u"M_Title"), u"\u77ed\u4fe1");
}

TEST_F(LanguageTest, FormatMsg) {
    Load(
        "[Messages]\n"
        "M_SMS_sending=Sending to %s...\n"
        "M_SMS_CountANSI=%d characters, %d message(s)\n"
        "M_Bad=%d of %s\n");
    // The argument types must match: %s takes text and %d an integer.
    EXPECT_EQ(FormatMsg(u"M_SMS_sending", u"138"), u"Sending to 138...");
    EXPECT_EQ(FormatMsg(u"m_sms_countansi", 12, 1), u"12 characters, 1 message(s)");
    // Formats from the file that do not fit their arguments raise, never crash.
    EXPECT_THROW(FormatMsg(u"M_SMS_sending"), FormatError);
    // Four ways to miss the format: too few arguments, an integer for %s, text for %d, and more
    // arguments than placeholders.
    EXPECT_THROW(FormatMsg(u"M_SMS_sending", 5), FormatError);
    EXPECT_THROW(FormatMsg(u"M_Bad", u"x", 1), FormatError);
    EXPECT_THROW(FormatMsg(u"M_SMS_CountANSI", 1, 2, 3), FormatError);
    // A key without translation reads as the key whatever the arguments.
    EXPECT_EQ(FormatMsg(u"M_total_sms", 5), u"M_total_sms");
}

TEST_F(LanguageTest, MissingFileGivesKeysEverywhere) {
    // Loading a missing file is no error; lookups then act as if each key were untranslated.
    LoadLanguage(m_dir.file("no-such.ini"));
    EXPECT_EQ(Translate(u"M_Title"), u"M_Title");
    EXPECT_EQ(FormatMsg(u"M_SMS_CountANSI", 3, 1), u"M_SMS_CountANSI");
    EXPECT_EQ(TranslateOr(u"M_Reply", u"Reply SMS"), u"Reply SMS");
    EXPECT_EQ(BasicCaption(u"c_SMSBox"), u"c_SMSBox");
    // These are the built-in font defaults.
    EXPECT_EQ(LanguageFontName(), u"Tahoma");
    EXPECT_EQ(LanguageFontSize(), 8);
    // Neither loading nor looking up may create the file.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("no-such.ini")));
}

TEST(Language, NeverLoadedGivesKeys) {
    // An earlier test in the same process may have loaded a file, so the unloaded state is made
    // here, not assumed.
    UnloadLanguage();
    EXPECT_EQ(LanguageFile(), nullptr);
    EXPECT_EQ(Translate(u"E_Start"), u"E_Start");
}

TEST_F(LanguageTest, Font) {
    // The size is no number, so the default of 8 is used while the name is still taken from the
    // file.
    Load("[system]\nFontName=Arial\nFontSize=large\n");
    EXPECT_EQ(LanguageFontName(), u"Arial");
    EXPECT_EQ(LanguageFontSize(), 8);
    // Written through the loaded object, so the change is seen without loading again.
    LanguageFile()->WriteStringW(u"system", u"FontSize", u"11");
    EXPECT_EQ(LanguageFontSize(), 11);  // read anew each time
}

// The language file delivered beside the add-in.
class ShippedEnglish : public ::testing::Test {
protected:
    // PLX_SOURCE_DIR must be defined by the build as a string with the source root; the test reads
    // the file from there.
    void SetUp() override { LoadLanguage(std::string(PLX_SOURCE_DIR) + "/data/English.ini"); }
    void TearDown() override { UnloadLanguage(); }
};

TEST_F(ShippedEnglish, EveryMessageKeyWithItsPlaceholders) {
    // These messages take no arguments. Some keys differ just in letter case and share one entry,
    // as lookups ignore case.
    const char16_t* plain[] = {
        u"M_Title", u"M_Connected", u"M_NotConnected", u"M_CheckMobile_ok", u"E_NoContacts",
        u"E_ErrorMobile", u"E_ErrorGroupName", u"Q_Save", u"M_SMS_receiving", u"M_Sync_SMSFolders",
        u"M_Sync_sms", u"E_Start", u"M_Reply", u"M_Forward", u"M_FetchAll", u"M_Mobile_contact",
        u"M_Reload_pstFile", u"M_SMS_Send", u"M_SMS_send", u"M_SMS_Receive", u"M_SMS_receive",
        u"M_sms_receive", u"M_SMS_SyncFolders", u"M_Update_sms", u"M_Update_SMS", u"M_Get_SMS",
        u"M_Refresh_sms_start", u"M_Refresh_sms_end", u"M_Receive_NewSMS", u"M_Get_Contact",
        u"M_GetContact_ME", u"M_GetContact_SM", u"M_GetContact_SM_Start", u"M_GetContact_SM_End",
        u"M_GetContact_vCard", u"M_GetContact_vCard_Start", u"M_GetContact_vCard_End",
        u"M_Refresh_Contact_ME_Start", u"M_Refresh_Contact_ME_Start_END", u"M_Update_Contact_ME",
        u"M_Update_Contact_SM", u"M_Update_Contact_vCard", u"M_Import_Contact", u"M_Export_Contact",
        u"M_Delete_Contact", u"M_Delete_Contact_All",
        // device information names
        u"DeviceType", u"OwnerName", u"VersionNumber", u"CPU", u"DeviceGUID", u"OSLanguage",
        u"UILanguage"};
    for (auto key : plain) {
        // A missing or empty entry comes back as its key, so a different text proves that there is
        // a translation.
        EXPECT_NE(Translate(key), key) << "missing: " << WideToUtf8(key);
        // Formatting without arguments throws if the text has a placeholder.
        EXPECT_NO_THROW(FormatMsg(key)) << "has a placeholder: " << WideToUtf8(key);
    }
    // From here on the wording is left free: the argument just has to appear in the result, which
    // fails if the placeholder was lost in translation.
    EXPECT_NE(FormatMsg(u"M_SMS_CountANSI", 70, 1).find(u"70"), std::u16string::npos);
    EXPECT_NE(FormatMsg(u"M_SMS_CountUnicode", 80, 2).find(u"80"), std::u16string::npos);
    EXPECT_NE(FormatMsg(u"M_total_sms", 42).find(u"42"), std::u16string::npos);
    EXPECT_NE(FormatMsg(u"M_SMS_sending", u"+44 138").find(u"+44 138"), std::u16string::npos);
    EXPECT_NE(FormatMsg(u"E_MobileAgent_Not_Register", u"Acme.Driver").find(u"Acme.Driver"),
              std::u16string::npos);
    // With an empty argument two adjacent double quotes remain, so the message must put its
    // placeholder in quotes.
    EXPECT_NE(FormatMsg(u"E_MobileAgent_Not_Register", u"").find(u"\"\""), std::u16string::npos);
    EXPECT_NE(FormatMsg(u"Q_Upgrade_OldVistion_PstFile", u"/old/x.pst").find(u"/old/x.pst"),
              std::u16string::npos);
}

TEST_F(ShippedEnglish, TemplatesCaptionsAndFont) {
    for (auto key : {u"Contact", u"Journal", u"Mail", u"Note", u"Post", u"Task"}) {
        // A template without a percent sign could not show any field of the item.
        EXPECT_NE(Translate(key).find(u'%'), std::u16string::npos) << WideToUtf8(key);
    }
    const WStringList mail{u"class=Mail", u"body=See you at 8", u"Mobile=138"};
    const std::u16string text = ExpandTemplate(Translate(u"Mail"), &mail);
    EXPECT_NE(text.find(u"See you at 8"), std::u16string::npos);
    EXPECT_NE(text.find(u"138"), std::u16string::npos);
    // Expansion leaves no percent sign, neither from filled placeholders nor from names that this
    // list lacks.
    EXPECT_EQ(text.find(u'%'), std::u16string::npos);
    for (auto key : {u"c_SMSBox",     u"c_InBox",        u"c_SendBox",   u"c_DraftBox",
                     u"c_SendedBox",  u"c_DeletedBox",   u"c_BackupBox", u"c_BarName",
                     u"SendSMS",      u"ReceiveSMS",     u"ReplySMS",    u"ForwardByMail",
                     u"ForwardBySMS", u"RemoteManager",  u"FetchAll",    u"WriteSMSToMobile",
                     u"DeleteAll",    u"ContactManager", u"ConfigSMS",   u"HelpSMS",
                     u"AboutSMS",     u"OnWeb",          u"ProductURL",  u"SupportForumURL",
                     u"BugURL",       u"FeedBackURL"}) {
        // Captions also fall back to the key, so a different text shows that the entry exists in
        // the captions section.
        EXPECT_NE(BasicCaption(key), key) << WideToUtf8(key);
    }
    EXPECT_EQ(LanguageFontName(), u"Tahoma");
    EXPECT_EQ(LanguageFontSize(), 8);
}

}  // namespace
}  // namespace plx

namespace plx {
namespace {

class BoxTest : public LanguageTest {
protected:
    void SetUp() override {
        Load(
            "[Messages]\n"
            "E_NoContacts=No recipients\n"
            "M_Delete_Contact_All=Delete all?\n"
            "Q_Upgrade_OldVistion_PstFile=Copy %s?\n"
            "M_total_sms=%d messages\n");
        // The two titles differ so that the test can tell which one a box used.
        SetMainFormCaption(u"Main form");
        SetApplicationTitle(u"The app");
    }
    // Both titles outlive the test, so they are put back for later ones. This override hides the
    // inherited TearDown, which is therefore called by hand to unload the language.
    void TearDown() override {
        SetMainFormCaption(u"Vesk Palmlink");
        SetApplicationTitle(u"Vesk Palmlink");
        LanguageTest::TearDown();
    }
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    // Built from m_presenter, so it has to stay below it.
    ScopedPresenter m_scope{m_presenter};
};

TEST_F(BoxTest, KindsTitlesAndAnswers) {
    m_presenter->QueueAnswer(IDOK);  // every box takes the next answer
    m_presenter->QueueAnswer(IDCANCEL);
    m_presenter->QueueAnswer(IDYES);
    m_presenter->QueueAnswer(IDNO);

    // Takes the queued IDOK though it returns nothing to check; without that answer in the queue
    // the calls after it would each get the wrong one.
    WarnBox(u"E_NoContacts");
    EXPECT_EQ(ConfirmBox(u"M_Delete_Contact_All"), IDCANCEL);
    EXPECT_EQ(AskYesNoFmt(u"Q_Upgrade_OldVistion_PstFile", u"/old.pst"), IDYES);
    // The key has no translation, so it is shown as the question itself and the argument is
    // ignored.
    EXPECT_EQ(AskYesNoFmt(u"Q_Missing", 1), IDNO);
    // The queue is empty from here on; these boxes are still recorded.
    ShowMsg(u"E_NoContacts");
    ShowMsgFmt(u"M_total_sms", 3);
    // Takes finished text, not a key.
    WarnText(u"ready text");

    // Listed in call order. The warning by key and the questions carry the main form's caption;
    // the last three boxes carry the application title.
    struct Expected {
        std::u16string text, caption;
        MsgIcon icon;
        MsgButtons buttons;
    } expected[] = {
        {u"No recipients", u"Main form", MsgIcon::Warning, MsgButtons::Ok},
        {u"Delete all?", u"Main form", MsgIcon::Question, MsgButtons::OkCancel},
        {u"Copy /old.pst?", u"Main form", MsgIcon::Question, MsgButtons::YesNo},
        {u"Q_Missing", u"Main form", MsgIcon::Question, MsgButtons::YesNo},
        {u"No recipients", u"The app", MsgIcon::None, MsgButtons::Ok},
        {u"3 messages", u"The app", MsgIcon::None, MsgButtons::Ok},
        {u"ready text", u"The app", MsgIcon::Warning, MsgButtons::Ok},
    };
    auto boxes = m_presenter->Boxes();
    // Must stop the test on a difference, since the loop uses one index for both lists.
    ASSERT_EQ(boxes.size(), std::size(expected));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, expected[i].text) << i;
        EXPECT_EQ(boxes[i].caption, expected[i].caption) << i;
        EXPECT_EQ(boxes[i].icon, expected[i].icon) << i;
        EXPECT_EQ(boxes[i].buttons, expected[i].buttons) << i;
    }
}

TEST_F(BoxTest, MismatchedFormatShowsNothing) {
    EXPECT_THROW(AskYesNoFmt(u"Q_Upgrade_OldVistion_PstFile", 5), FormatError);
    EXPECT_THROW(ShowMsgFmt(u"M_total_sms"), FormatError);
    // Formatting comes before the box is shown, so a failed format leaves nothing recorded.
    EXPECT_TRUE(m_presenter->Boxes().empty());
}

}  // namespace
}  // namespace plx
