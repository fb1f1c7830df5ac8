/*
 * Checks how collections turn into transport arrays and back, and how the collection base behaves
 * underneath. Small helpers build a transport from nested vectors or fill message records, and the
 * tests then load, convert and compare them. In a transport row 0 carries the field names and
 * record i sits in row i + 1, so most expected bounds and cell positions follow from that. Loading
 * matches columns by name, appends to what the collection already holds and leaves the new records
 * in place when a value fails. The later tests cover the cursor, deletion, assignment and the
 * notification hooks.
 */
#include "eContents.h"

#include <gtest/gtest.h>

#include "CodePage.h"
#include "WideText.h"
#include "eMobileContent.h"

using namespace plx;

namespace {

// A transport array from rows of cells; row 0 is the names.
Variant Transport(const std::vector<std::vector<Variant>>& rows) {
    // The width comes from row 0, so no later row may be longer; a shorter one leaves its last
    // cells as the array made them. No rows at all gives upper bounds of -1.
    const auto cols = static_cast<std::int32_t>(rows.empty() ? 0 : rows[0].size());
    VariantArray a(0, static_cast<std::int32_t>(rows.size()) - 1, 0, cols - 1);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            a(static_cast<std::int32_t>(r), static_cast<std::int32_t>(c)) = rows[r][c];
    return Variant(std::move(a));
}

// Reads the header from row 0 whatever the lower bound of the rows is, so it suits arrays whose
// rows start at 0.
std::vector<std::u16string> RowNames(const Variant& data) {
    const VariantArray& a = data.Array();
    std::vector<std::u16string> names;
    for (std::int32_t c = a.LBound(2); c <= a.UBound(2); ++c) names.push_back(a(0, c).Text());
    return names;
}

// The index counts from 0. The cast is to a reference, so an item of another class throws
// std::bad_cast instead of giving a null to check.
TSMSItem& Sms(TObjectCollection& c, int i) {
    return dynamic_cast<TSMSItem&>(*c.Item(i));
}

// Appending comes first, and the fields are then set on the item in the collection. Sender,
// Recipients and TypeId keep their defaults. The half in 38000.5 is exact in a double, so tests
// may compare it with equality and would notice a lost time of day.
void AddSms(TSMSCollection& c, const std::u16string& id, const std::u16string& mobile, int flag) {
    auto& s = *c.AppendSMS();
    s.ID = id;
    s.Mobile = mobile;
    s.Flag = flag;
    s.Content = u"text of " + id;
    s.DateTime = 38000.5;
    s.FolderId = 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// Collection to transport

TEST(CollectionToTransport, EmptySmsCollectionIsOneRowOfTheTenNames) {
    TSMSCollection c;
    Variant data = CollectionToTransport(c);
    const VariantArray& a = data.Array();
    ASSERT_EQ(a.Dims(), 2);
    EXPECT_EQ(a.LBound(1), 0);
    // An upper bound of 0 means one row, the names: even without records the receiver learns the
    // columns.
    EXPECT_EQ(a.UBound(1), 0);
    EXPECT_EQ(RowNames(data), (std::vector<std::u16string>{
                                  u"ContentType", u"Flag", u"ID", u"Sender", u"Recipients",
                                  u"Mobile", u"Content", u"DateTime", u"FolderId", u"TypeId"}));
}

TEST(CollectionToTransport, RecordsInRowsWithTravellingTypes) {
    TSMSCollection c;
    AddSms(c, u"A1", u"111", 0);
    AddSms(c, u"B2", u"222", 1);
    Variant data;
    ToTransport(c, data);  // a collection goes as all its records
    const VariantArray& a = data.Array();
    ASSERT_EQ(a.UBound(1), 2);
    // Ten fields make 9 the last column. The cells read below are column 0 ContentType, 1 Flag, 2
    // ID, 5 Mobile and 7 DateTime, in the order of the field table.
    ASSERT_EQ(a.UBound(2), 9);
    EXPECT_EQ(a(1, 0), Variant(u"TSMSItem"));
    EXPECT_EQ(a(1, 1), Variant(0));
    EXPECT_EQ(a(2, 2), Variant(u"B2"));
    EXPECT_EQ(a(2, 5), Variant(u"222"));
    EXPECT_EQ(a(2, 7).Type(), VT_R8);  // not VT_DATE
    EXPECT_EQ(a(2, 7).ToDouble(), 38000.5);
}

TEST(CollectionToTransport, RoundTripAndCrossClassByName) {
    TSMSCollection c;
    AddSms(c, u"A1", u"111", 3);
    AddSms(c, u"B2", u"222", 2);
    Variant data = CollectionToTransport(c);

    TSMSCollection back;
    back.SetResult(data);
    ASSERT_EQ(back.RecordCount(), 2);
    // Equal transports mean equal names, types and values in all ten columns, so no field has to
    // be compared by hand.
    EXPECT_EQ(CollectionToTransport(back), data);

    // Another item class takes what its names share: Flag and Mobile.
    TObjectCollection contacts(ItemClassOf<TvCardContactItem>());
    TransportToCollection(data, contacts);
    ASSERT_EQ(contacts.RecordCount(), 2);
    auto& second = dynamic_cast<TvCardContactItem&>(*contacts.Item(1));
    EXPECT_EQ(second.Flag, 2);
    EXPECT_EQ(second.Mobile, u"222");
    // The ContentType column of the data says TSMSItem, yet the item keeps its own: the class
    // comes from the target collection, and writing that field has no effect.
    EXPECT_EQ(second.GetContentType(), "TvCardContactItem");
}

TEST(ObjectAndRecordToTransport, TwoRows) {
    TSMSItem item;
    item.Mobile = u"555";
    Variant one;
    // The overload serves single objects and collections alike. Here the result is the names in
    // row 0 and the item in row 1, with Mobile in column 5.
    ToTransport(item, one);  // not a collection: one object
    ASSERT_EQ(one.Array().UBound(1), 1);
    EXPECT_EQ(one.Array()(1, 5), Variant(u"555"));

    TSMSCollection c;
    AddSms(c, u"A1", u"111", 0);
    AddSms(c, u"B2", u"222", 1);
    c.First();
    c.Next();
    // Takes only the record under the cursor. First and Next have put it on index 1, so B2 lands
    // in row 1 under the same names that a whole collection sends.
    Variant record = RecordToTransport(c);
    const VariantArray& a = record.Array();
    ASSERT_EQ(a.UBound(1), 1);
    EXPECT_EQ(RowNames(record), RowNames(CollectionToTransport(c)));
    EXPECT_EQ(a(1, 2), Variant(u"B2"));
}

// ---------------------------------------------------------------------------
// Transport to collection

TEST(TransportToCollection, SixColumnsFillExactlyThoseFields) {
    TSMSCollection c;
    // The columns stand in another order than in the field table, so the values reach the right
    // fields only if they are matched by name.
    TransportToCollection(Transport({{Variant(u"ID"), Variant(u"Mobile"), Variant(u"Content"),
                                      Variant(u"DateTime"), Variant(u"FolderId"), Variant(u"Flag")},
                                     {Variant(u"E1"), Variant(u"+49 1"), Variant(u"hello"),
                                      Variant(38000.75), Variant(4), Variant(1)}}),
                          c);
    ASSERT_EQ(c.RecordCount(), 1);
    const TSMSItem& s = Sms(c, 0);
    EXPECT_EQ(s.ID, u"E1");
    EXPECT_EQ(s.Mobile, u"+49 1");
    EXPECT_EQ(s.Content, u"hello");
    EXPECT_EQ(s.DateTime, 38000.75);
    EXPECT_EQ(s.FolderId, 4);
    EXPECT_EQ(s.Flag, 1);
    // Fields without a column keep the defaults of a new item.
    EXPECT_EQ(s.Sender, u"");
    EXPECT_EQ(s.Recipients, u"");
    EXPECT_EQ(s.TypeId, 0);
}

TEST(TransportToCollection, NamesIgnoreCaseAndTheLaterEqualNameWins) {
    TSMSCollection c;
    // Columns 0 and 2 both name Mobile, in different case, and the value of column 2 remains.
    // "Unknown" matches no field and is passed over without an error.
    TransportToCollection(
        Transport(
            {{Variant(u"mobile"), Variant(u"CONTENT"), Variant(u"Mobile"), Variant(u"Unknown")},
             {Variant(u"first"), Variant(u"text"), Variant(u"second"), Variant(u"ignored")}}),
        c);
    ASSERT_EQ(c.RecordCount(), 1);
    EXPECT_EQ(Sms(c, 0).Mobile, u"second");
    EXPECT_EQ(Sms(c, 0).Content, u"text");
}

TEST(TransportToCollection, NonArraysAppendNothing) {
    // The text "ID" equals a field name but is still no array. None of these values counts as an
    // error, and the record already there must survive.
    const Variant values[] = {Variant(), Variant::Null(), Variant(7), Variant(u"ID")};
    for (const auto& v : values) {
        TSMSCollection c;
        AddSms(c, u"kept", u"1", 0);
        EXPECT_NO_THROW(TransportToCollection(v, c)) << WideToUtf8(VarTypeName(v.Type()));
        EXPECT_EQ(c.RecordCount(), 1);
    }
    // A header-only array has no records.
    TSMSCollection c;
    TransportToCollection(Transport({{Variant(u"ID")}}), c);
    EXPECT_EQ(c.RecordCount(), 0);
}

TEST(TransportToCollection, OneDimensionalArrayFails) {
    // An array with the wrong number of dimensions is an error, unlike a value that is no array.
    // It is raised before a record is appended, so the count stays 0.
    VariantArray flat(std::vector<VariantArray::Bounds>{{0, 2}});
    TSMSCollection c;
    EXPECT_THROW(TransportToCollection(Variant(flat), c), VariantBoundsError);
    EXPECT_EQ(c.RecordCount(), 0);
}

TEST(TransportToCollection, ConversionErrorStopsTheLoadAndKeepsEarlierRecords) {
    TSMSCollection c;
    // ID stands before Flag, and the bad text is in the third record, so two complete records come
    // before the failure.
    Variant data = Transport({{Variant(u"ID"), Variant(u"Flag")},
                              {Variant(u"R1"), Variant(0)},
                              {Variant(u"R2"), Variant(1)},
                              {Variant(u"R3"), Variant(u"not a number")},
                              {Variant(u"R4"), Variant(1)}});
    EXPECT_THROW(c.SetResult(data), VariantConversionError);
    // R3 was appended before its Flag failed; R4 was never reached.
    ASSERT_EQ(c.RecordCount(), 3);
    EXPECT_EQ(Sms(c, 0).ID, u"R1");
    EXPECT_EQ(Sms(c, 1).ID, u"R2");
    EXPECT_EQ(Sms(c, 1).Flag, 1);

    TSMSCollection ranged;
    // 3e9 is a number but exceeds 2147483647, so it raises the range error rather than the
    // conversion error.
    EXPECT_THROW(TransportToCollection(Transport({{Variant(u"FolderId")}, {Variant(3e9)}}), ranged),
                 VariantRangeError);
}

// Many rows are made in parts side by side; what comes of them is what the
// row-by-row load makes: the same items after the earlier ones, Posted in
// order, and a value that cannot be set stops both at the same row.
TEST(TransportToCollection, RecordsMadeInPartsAreTheRecordsLoadedOneByOne) {
    struct TPostingCollection : TSMSCollection {
        // Logs the ID of the current record, so the log is right only if the cursor stands on the
        // record being posted and its ID is already loaded.
        void Post() override { posted.push_back(CurrentSMS()->ID); }
        std::vector<std::u16string> posted;
    };
    struct Case {
        int rows;
        int bad;  // the row whose Flag is not a number, or -1
    };
    PartRunner parts(3);
    // The bad row is the first, a middle and the last of 801, and the last of 300. The runs
    // without one use three sizes.
    for (const Case k : {Case{200, -1}, Case{300, -1}, Case{801, -1}, Case{801, 0}, Case{801, 400},
                         Case{801, 800}, Case{300, 299}}) {
        SCOPED_TRACE(std::to_string(k.rows) + " rows, bad " + std::to_string(k.bad));
        std::vector<std::vector<Variant>> rows{
            {Variant(u"ID"), Variant(u"Mobile"), Variant(u"DateTime"), Variant(u"Flag")}};
        // ID and DateTime differ in each row, so a record that ends up in the wrong place shows.
        // Mobile and Flag repeat, as real data may.
        for (int r = 0; r < k.rows; ++r)
            rows.push_back({Variant(u"R" + IntToWide(r)), Variant(u"+49 " + IntToWide(r % 7)),
                            Variant(38000.0 + r),
                            r == k.bad ? Variant(u"not a number") : Variant(r % 2)});
        const Variant data = Transport(rows);
        TPostingCollection one, inParts;
        // Both collections start with one record, so the loaded ones have to be placed after it
        // and not at index 0.
        AddSms(one, u"old", u"1", 0);
        AddSms(inParts, u"old", u"1", 0);
        bool oneFailed = false, partsFailed = false;
        // Each load has its own try block, so a failure in the first does not keep the second from
        // running. An exception of another kind is not caught and fails the test.
        try {
            TransportToCollection(data, one);
        } catch (const VariantConversionError&) {
            oneFailed = true;
        }
        try {
            inParts.AppendRecordsInParts(data, parts);
        } catch (const VariantConversionError&) {
            partsFailed = true;
        }
        EXPECT_EQ(partsFailed, k.bad >= 0);
        EXPECT_EQ(oneFailed, partsFailed);
        // The failing row is counted too: with bad 400 both hold the old record and rows 0 to 400,
        // which is 402. The assertion stops here on a mismatch, since the loop below indexes both
        // collections by one count.
        ASSERT_EQ(inParts.RecordCount(), one.RecordCount());
        for (int i = 0; i < one.RecordCount(); ++i) {
            const TSMSItem &a = Sms(one, i), &b = Sms(inParts, i);
            ASSERT_EQ(b.ID, a.ID) << i;
            EXPECT_EQ(b.Mobile, a.Mobile) << i;
            EXPECT_EQ(b.DateTime, a.DateTime) << i;
            EXPECT_EQ(b.Flag, a.Flag) << i;
            // Items made in parts must name the collection they end up in as their owner, as
            // appended ones do.
            EXPECT_EQ(b.Collection(), &inParts);
        }
        // Same posts in the same order, and the cursor left on the same record, also after a
        // failure.
        EXPECT_EQ(inParts.posted, one.posted);
        EXPECT_EQ(inParts.Index(), one.Index());
    }
}

TEST(TransportToCollection, RecordsAreAppendedToExistingOnes) {
    TSMSCollection c;
    AddSms(c, u"old", u"1", 0);
    TransportToCollection(Transport({{Variant(u"ID")}, {Variant(u"new")}}), c);
    ASSERT_EQ(c.RecordCount(), 2);
    EXPECT_EQ(Sms(c, 0).ID, u"old");
    EXPECT_EQ(Sms(c, 1).ID, u"new");
}

// ---------------------------------------------------------------------------
// Variant collection

TEST(TVariantCollection, CursorOverRowsAndLookupByName) {
    TVariantCollection v(Transport({{Variant(u"A"), Variant(u"b"), Variant(u"B")},
                                    {Variant(1), Variant(2), Variant(3)},
                                    {Variant(4), Variant(5), Variant(6)}}));
    EXPECT_EQ(v.RecordCount(), 2);
    EXPECT_EQ(v.FieldCount(), 3);
    ASSERT_EQ(v.FieldNames().size(), 3u);
    // The handle of a field name is its column in the array, counted from 0.
    EXPECT_EQ(v.FieldNames()[2].Handle.Column, 2);
    std::vector<int> seen;
    // GetValue reads the row under the cursor, and the names row is not among the records: "b"
    // finds column 2, giving 3 and then 6.
    for (v.First(); !v.Eof(); v.Next()) seen.push_back(v.GetValue(u"b").ToInt32());
    EXPECT_EQ(seen, (std::vector<int>{3, 6}));  // the last of the equal names
    v.First();
    // The cursor is back on a record, so EMPTY here means an unknown name. Items answer Null in
    // that case.
    EXPECT_TRUE(v.GetValue(u"missing").IsEmpty());
}

TEST(TVariantCollection, NamesBeyondAsciiCompareByFullCaseFolding) {
    TVariantCollection v(Transport(
        {{Variant(u"Stra\u00DFe"), Variant(u"\u00C9T\u00C9")}, {Variant(1), Variant(2)}}));
    v.First();
    // Full folding turns the sharp s into "ss", so a name of six letters equals one of seven.
    // Accents are kept, and "STRASE" with a single S stays different.
    EXPECT_EQ(v.GetValue(u"STRASSE"), Variant(1));
    EXPECT_EQ(v.GetValue(u"stra\u00DFE"), Variant(1));
    EXPECT_EQ(v.GetValue(u"\u00E9t\u00E9"), Variant(2));
    EXPECT_TRUE(v.GetValue(u"STRASE").IsEmpty());
    EXPECT_TRUE(v.GetValue(u"ETE").IsEmpty());
}

TEST(TransportToCollection, EightBitFieldsFollowTheCodePageOfTheMoment) {
    // The code page outlives the test, so the earlier one is kept here and set again at the end.
    const std::string before = SystemCodePage();
    TObjectCollection c(ItemClassOf<TatContactItem>());
    // The first code page comes round again at the end, which would expose a conversion still
    // using the one before it.
    for (const char* codePage : {"WINDOWS-1252", "ISO-8859-7", "WINDOWS-1252"}) {
        SCOPED_TRACE(codePage);
        SetSystemCodePage(codePage);
        c.Clear();
        c.Append();
        dynamic_cast<TatContactItem&>(*c.CurrentItem()).Me = "\xE9";
        const Variant data = CollectionToTransport(c);
        // The same byte E9 is e with acute in WINDOWS-1252 and Greek iota in ISO-8859-7. Me is
        // column 4 of this class.
        const std::u16string wide = std::string(codePage) == "WINDOWS-1252" ? u"\u00E9" : u"\u03B9";
        EXPECT_EQ(data.Array()(1, 4), Variant(wide));
        TObjectCollection back(ItemClassOf<TatContactItem>());
        TransportToCollection(data, back);
        // Loading under the same code page must give back the byte that was stored.
        EXPECT_EQ(dynamic_cast<TatContactItem&>(*back.Item(0)).Me, "\xE9");
    }
    SetSystemCodePage(before);
}

// ---------------------------------------------------------------------------
// Object collection and the collection base

TEST(TObjectCollection, CursorDeleteAndClear) {
    TSMSCollection c;
    EXPECT_TRUE(c.Eof());
    AddSms(c, u"A", u"1", 0);
    AddSms(c, u"B", u"2", 0);
    AddSms(c, u"C", u"3", 0);
    EXPECT_EQ(c.Index(), 2);  // Append makes the new record current
    EXPECT_EQ(c.CurrentItem()->Collection(), &c);

    c.SetIndex(1);
    // Deleting the current record leaves the index at 1, where C has moved up. C is now the last
    // one, so one Next reaches the end, and there is no current item there.
    c.Delete(1);  // the index now designates the follower
    EXPECT_EQ(Sms(c, c.Index()).ID, u"C");
    c.Next();
    EXPECT_TRUE(c.Eof());
    EXPECT_THROW(c.CurrentItem(), ComError);

    c.Clear();
    EXPECT_EQ(c.RecordCount(), 0);
    EXPECT_TRUE(c.Eof());
    // Caught by hand because the error code matters as well as the type; FAIL reports a call that
    // returns.
    try {
        c.CurrentItem();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Hr(), DISP_E_BADINDEX);
    }
}

TEST(TeContentCollection, AssignReplacesRecordsFromCollectionsOnly) {
    TSMSCollection source;
    AddSms(source, u"S1", u"1", 0);
    AddSms(source, u"S2", u"2", 0);
    TSMSCollection target;
    AddSms(target, u"T1", u"9", 0);

    TSMSItem notACollection;
    // Assign accepts an object that is no collection but leaves the records alone.
    target.Assign(notACollection);
    EXPECT_EQ(target.RecordCount(), 1);

    target.Assign(source);
    ASSERT_EQ(target.RecordCount(), 2);
    EXPECT_EQ(Sms(target, 0).ID, u"S1");
    EXPECT_EQ(Sms(target, 1).Mobile, u"2");

    // Unlike Assign it keeps what is there, so 2 records become 4.
    CopyRecords(source, target);  // appends
    EXPECT_EQ(target.RecordCount(), 4);
}

TEST(TeContentCollection, ProcessBracketsNotify) {
    TSMSCollection c;
    std::vector<std::string> events;
    // The hooks log the state they see: processing is already on when the begin hook runs and
    // already off when the end hook runs.
    c.OnBeginProcess = [&](TeContentCollection& s) {
        events.push_back(s.Processing() ? "begin:on" : "begin:off");
    };
    c.OnEndProcess = [&](TeContentCollection& s) {
        events.push_back(s.Processing() ? "end:on" : "end:off");
    };
    c.BeginProcess();
    EXPECT_TRUE(c.Processing());
    c.EndProcess();
    EXPECT_FALSE(c.Processing());
    EXPECT_EQ(events, (std::vector<std::string>{"begin:on", "end:off"}));
}

// Hooks of store-backed collections run on the current item.
TEST(TObjectCollection, StoreAndLoadCurrentReachTheItem) {
    struct TStoredItem : TSMSItem {
        int stores = 0, loads = 0;
        void StoreItem() override { ++stores; }
        void LoadItem() override { ++loads; }
    };
    TObjectCollection c(ItemClassOf<TStoredItem>());
    c.Append();
    // One store against two loads, so that a mix-up of the two hooks would show in the counts.
    c.StoreCurrent();
    c.LoadCurrent();
    c.LoadCurrent();
    auto& item = dynamic_cast<TStoredItem&>(*c.CurrentItem());
    EXPECT_EQ(item.stores, 1);
    EXPECT_EQ(item.loads, 2);
}
