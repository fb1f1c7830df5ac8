/*
 * Pins down the field tables of the item classes and the conversions made when a field is read or
 * written by name. Names and their order are checked per class, because the position in the table
 * is also the column in a transport. Tables of cases then write variants of many types, where a
 * write either stores the converted value or throws a range or conversion error. A write to an
 * unknown name or to ContentType does nothing and raises no error.
 */
#include "eMobileContent.h"

#include <gtest/gtest.h>

#include "CodePage.h"
#include "WideText.h"

using namespace plx;

namespace {

// Keeps the order of the table, so the comparisons below fail on a moved field as well as on a
// missing one.
std::vector<std::u16string> NamesOf(const TFieldTable& t) {
    std::vector<std::u16string> names;
    for (int i = 0; i < t.Count(); ++i) names.push_back(t[i].Name);
    return names;
}

// The add-in's Outlook-backed items derive from these; they must keep the
// field tables and, for contacts, travel as plain vCards.
class TDerivedContact : public TvCardContactItem {};
class TDerivedSMS : public TSMSItem {};

}  // namespace

TEST(ItemFieldTables, NamesAndOrderPerClass) {
    using V = std::vector<std::u16string>;
    EXPECT_EQ(NamesOf(TSMSItem::ClassFields()),
              (V{u"ContentType", u"Flag", u"ID", u"Sender", u"Recipients", u"Mobile", u"Content",
                 u"DateTime", u"FolderId", u"TypeId"}));
    EXPECT_EQ(NamesOf(TatContactItem::ClassFields()),
              (V{u"ContentType", u"Flag", u"Name", u"Mobile", u"Me", u"Index"}));
    // The first six names are those of TatContactItem in the same order; the vCard fields follow
    // them.
    EXPECT_EQ(
        NamesOf(TvCardContactItem::ClassFields()),
        (V{u"ContentType", u"Flag",        u"Name",        u"Mobile",   u"Me",       u"Index",
           u"TelWork",     u"TelHome",     u"TelFax",      u"TelCell",  u"TelOther", u"Email",
           u"Title",       u"Org",         u"LUID",        u"VType",    u"Version",  u"PhotoType",
           u"Photo",       u"Surname",     u"DisplayName", u"FullName", u"Notes",    u"TelPref",
           u"UID",         u"ModifiedDate"}));
    EXPECT_EQ(NamesOf(TFolderItem::ClassFields()), (V{u"ContentType", u"ID", u"Parent", u"Name"}));
    // A subclass without fields of its own answers its base's table.
    TDerivedContact derived;
    // Compares addresses: both must be the same table object, not two tables with equal contents.
    EXPECT_EQ(&derived.Fields(), &TvCardContactItem::ClassFields());
}

TEST(ItemFieldTables, ReadTypesAreTheTravellingTypes) {
    TSMSItem sms;
    sms.Flag = 1;
    sms.Mobile = u"+4912345";
    sms.DateTime = 38000.25;
    struct Row {
        const char16_t* name;
        VarType type;
    } rows[] = {{u"ContentType", VT_BSTR}, {u"Flag", VT_I4},     {u"ID", VT_BSTR},
                {u"Mobile", VT_BSTR},      {u"DateTime", VT_R8}, {u"FolderId", VT_I4}};
    // The label on a failure is converted to UTF-8, since the test output is narrow text.
    for (const auto& r : rows) EXPECT_EQ(sms.GetValue(r.name).Type(), r.type) << WideToUtf8(r.name);
    EXPECT_EQ(sms.GetValue(u"DateTime").ToDouble(), 38000.25);

    TSMSCollection c;
    // Collections have named properties too, read through the free function, and a boolean one
    // comes out as a real BOOL.
    EXPECT_EQ(ReadProperty(c, u"StatusReport").Type(), VT_BOOL);
}

TEST(ItemFieldTables, UnknownNamesAreNullAndIgnored) {
    TSMSItem sms;
    // An unknown name reads as Null, so it can be told from a field that is empty or zero.
    EXPECT_TRUE(sms.GetValue(u"Status").IsNull());
    sms.SetValue(u"Status", Variant(2));  // no such field: nothing happens
    EXPECT_TRUE(sms.GetValue(u"Status").IsNull());
    // Names are matched without regard to case.
    sms.SetValue(u"mOBILE", Variant(u"555"));
    EXPECT_EQ(sms.Mobile, u"555");
    EXPECT_EQ(sms.GetValue(u"MOBILE").Text(), u"555");
}

TEST(ItemFieldTables, ContentTypeIsTheClassAndCannotBeWritten) {
    TSMSItem sms;
    TvCardContactItem vcard;
    TDerivedContact derivedContact;
    TDerivedSMS derivedSms;
    TFolderItem folder;
    TatContactItem at;
    EXPECT_EQ(sms.GetValue(u"ContentType").Text(), u"TSMSItem");
    EXPECT_EQ(vcard.GetValue(u"ContentType").Text(), u"TvCardContactItem");
    // A class derived from the contact still reports the vCard class, while one derived from the
    // message reports its own name, as the next line shows.
    EXPECT_EQ(derivedContact.GetValue(u"ContentType").Text(), u"TvCardContactItem");
    EXPECT_EQ(derivedSms.GetContentType(), "TDerivedSMS");
    EXPECT_EQ(folder.GetContentType(), "TFolderItem");
    EXPECT_EQ(at.GetContentType(), "TatContactItem");

    sms.SetValue(u"ContentType", Variant(u"TvCardContactItem"));
    // Both ways of writing it are accepted without an error and change nothing.
    sms.SetContentType("Other");
    EXPECT_EQ(sms.GetContentType(), "TSMSItem");
}

TEST(ItemFieldTables, TelCellAndMobileShareStorage) {
    TvCardContactItem c;
    // Two names in the table lead to one member, so whichever is written last is what both return.
    // A transport with both columns sets it twice.
    c.SetValue(u"TelCell", Variant(u"0171 1"));
    EXPECT_EQ(c.GetValue(u"Mobile").Text(), u"0171 1");
    c.SetValue(u"Mobile", Variant(u"0171 2"));
    EXPECT_EQ(c.GetValue(u"TelCell").Text(), u"0171 2");
    EXPECT_EQ(c.Mobile, u"0171 2");
}

TEST(ItemFieldTables, NewItemsHaveDefaults) {
    TvCardContactItem c;
    // Walks the table instead of a list of names, so a field added later is checked as well.
    for (int i = 0; i < c.Fields().Count(); ++i) {
        const TFieldInfo& f = c.Fields()[i];
        Variant v = ReadField(c, f);
        // ContentType holds the class name even in a new item, so it has no empty default to
        // check.
        if (f.Name == u"ContentType") continue;
        switch (f.Type) {
            case TFieldType::Integer:
                EXPECT_EQ(v.ToInt32(), 0) << WideToUtf8(f.Name);
                break;
            case TFieldType::DateTime:
                EXPECT_EQ(v.ToDouble(), 0.0) << WideToUtf8(f.Name);
                break;
            // Field types without a case of their own must read as empty text; a type that does
            // not would need its own case here.
            default:
                EXPECT_EQ(v.Text(), u"") << WideToUtf8(f.Name);
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// WriteProperty conversions

namespace {

enum class Outcome { Ok, Range, Conversion };

// For a failing write the expected value is left empty and not looked at; the outcome decides.
struct WriteCase {
    const char* label;
    const char16_t* field;
    Variant value;
    Outcome outcome;
    Variant expected;  // read back after an Ok write
};

}  // namespace

TEST(WriteProperty, ConvertsToTheFieldType) {
    // EMPTY counts as 0 but Null is refused for all field types tried. Doubles lose their fraction
    // toward zero, so -2.7 gives -2, and 2147483648.0 is the first whole number above the range.
    const WriteCase cases[] = {
        {"integer from double truncates", u"Flag", Variant(3.9), Outcome::Ok, Variant(3)},
        {"negative truncates toward zero", u"Flag", Variant(-2.7), Outcome::Ok, Variant(-2)},
        {"integer from numeric text", u"FolderId", Variant(u" 12 "), Outcome::Ok, Variant(12)},
        {"integer from EMPTY", u"Flag", Variant(), Outcome::Ok, Variant(0)},
        {"integer max", u"TypeId", Variant(2147483647.0), Outcome::Ok, Variant(2147483647)},
        {"integer above range", u"TypeId", Variant(2147483648.0), Outcome::Range, {}},
        {"integer below range", u"Flag", Variant(-1e12), Outcome::Range, {}},
        {"integer from Null", u"Flag", Variant::Null(), Outcome::Conversion, {}},
        {"integer from text", u"Flag", Variant(u"two"), Outcome::Conversion, {}},
        {"date-time from DATE keeps its number", u"DateTime", Variant::Date(38000.5), Outcome::Ok,
         Variant(38000.5)},
        {"date-time from integer", u"DateTime", Variant(5), Outcome::Ok, Variant(5.0)},
        {"date-time from Null", u"DateTime", Variant::Null(), Outcome::Conversion, {}},
        {"wide from integer", u"Mobile", Variant(42), Outcome::Ok, Variant(u"42")},
        {"wide from BOOL", u"Content", Variant(true), Outcome::Ok, Variant(u"True")},
        {"wide from Null", u"Mobile", Variant::Null(), Outcome::Conversion, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TSMSItem sms;
        // Values other than the defaults, so that a failed write which had cleared the field would
        // be noticed.
        sms.Flag = 1;
        sms.Mobile = u"keep";
        Variant before = sms.GetValue(c.field);
        try {
            sms.SetValue(c.field, c.value);
            // Reached only if the write did not throw. A mismatch ends the whole test, so later
            // cases do not run.
            ASSERT_EQ(c.outcome, Outcome::Ok);
            EXPECT_EQ(sms.GetValue(c.field), c.expected);
        } catch (const VariantRangeError& e) {
            EXPECT_EQ(c.outcome, Outcome::Range);
            EXPECT_EQ(e.Description(), u"error: Range");
            // The conversion has to fail before the field is touched, so the old value must still
            // be there.
            EXPECT_EQ(sms.GetValue(c.field), before);
        } catch (const VariantConversionError&) {
            EXPECT_EQ(c.outcome, Outcome::Conversion);
            EXPECT_EQ(sms.GetValue(c.field), before);
        }
    }
}

TEST(WriteProperty, BooleanTakesBoolOrZeroOrOne) {
    // The value is judged as an integer: 0.4 becomes 0 and gives false. -1 is refused as a number
    // although Automation stores a true BOOL that way, and the text "True" does not convert at
    // all.
    const WriteCase cases[] = {
        {"BOOL true", u"StatusReport", Variant(true), Outcome::Ok, Variant(true)},
        {"one", u"StatusReport", Variant(1), Outcome::Ok, Variant(true)},
        {"zero", u"SaveCopy", Variant(0.4), Outcome::Ok, Variant(false)},
        {"two", u"StatusReport", Variant(2), Outcome::Range, {}},
        {"minus one", u"StatusReport", Variant(-1), Outcome::Range, {}},
        {"text True is no number", u"StatusReport", Variant(u"True"), Outcome::Conversion, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TSMSCollection collection;
        try {
            WriteProperty(collection, c.field, c.value);
            ASSERT_EQ(c.outcome, Outcome::Ok);
            EXPECT_EQ(ReadProperty(collection, c.field), c.expected);
        } catch (const VariantRangeError&) {
            EXPECT_EQ(c.outcome, Outcome::Range);
        } catch (const VariantConversionError&) {
            EXPECT_EQ(c.outcome, Outcome::Conversion);
        }
    }
}

TEST(WriteProperty, EightBitFieldsHoldCodePageText) {
    SetSystemCodePage("WINDOWS-1252");
    TatContactItem c;
    // Six characters become six bytes: the accented e is the single byte E9, and the Chinese
    // character turns into a question mark that reading cannot undo.
    c.SetValue(u"Me", Variant(u"Ren\u00e9 \u4e2d"));
    EXPECT_EQ(c.Me, "Ren\xe9 ?");  // what the code page cannot hold is lost
    EXPECT_EQ(c.GetValue(u"Me").Text(), u"Ren\u00e9 ?");
}

TEST(SMSCollections, AutoFreeAndOwnerData) {
    TSMSCollection plain;
    TSMSFolder folder;
    EXPECT_TRUE(plain.AutoFree());
    EXPECT_FALSE(folder.AutoFree());
    EXPECT_EQ(folder.Tag, 0);
    folder.Append();
    // The pointer form of the cast gives null for another class, so this checks that a folder
    // makes message items; the ten fields below are those of the message table.
    EXPECT_NE(dynamic_cast<TSMSItem*>(folder.CurrentItem()), nullptr);
    EXPECT_EQ(folder.FieldCount(), 10);
}
