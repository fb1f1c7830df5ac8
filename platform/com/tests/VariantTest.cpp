/*
 * Pins down how a Variant converts to integers, booleans, doubles and text, when two Variants are
 * equal, and how VariantArray checks its bounds and copies its cells. The integer and boolean
 * tests walk tables of named cases, and SCOPED_TRACE puts the case name into a failure message.
 * Failures are told apart by exception type: range errors for numbers that do not fit, conversion
 * errors for values that cannot be read as the target, bounds errors for bad array access. The
 * array tests lean on the conversions, since they read cells back through ToInt32 and ToText.
 */
#include "Variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace plx;

namespace {

// Value rows compare the result with expected; Range and Conversion rows name the exception type
// that must be thrown instead.
enum class Outcome { Value, Range, Conversion };

struct IntCase {
    const char* name;
    Variant value;
    Outcome outcome;
    // Read for Outcome::Value rows only, so the failing rows leave it at 0.
    std::int32_t expected = 0;
};

TEST(VariantTest, ToInt32) {
    // The edge rows fix the order of steps: the fraction goes first, then the range is checked. So
    // 2147483647.9 becomes 2147483647 and fits, while 2147483648.0 is still one too large.
    const IntCase cases[] = {
        {"I4", Variant(42), Outcome::Value, 42},
        {"I2", Variant::I2(-7), Outcome::Value, -7},
        {"positive double truncates", Variant(2.9), Outcome::Value, 2},
        {"negative double truncates toward zero", Variant(-2.7), Outcome::Value, -2},
        {"date keeps its day number", Variant::Date(45000.75), Outcome::Value, 45000},
        {"BOOL true is -1", Variant(true), Outcome::Value, -1},
        {"BOOL false is 0", Variant(false), Outcome::Value, 0},
        {"EMPTY is 0", Variant(), Outcome::Value, 0},
        {"numeric text", Variant(u"123"), Outcome::Value, 123},
        {"numeric text with blanks", Variant(u" -45 "), Outcome::Value, -45},
        {"fractional text truncates", Variant(u"-2.7"), Outcome::Value, -2},
        {"largest I4", Variant(2147483647.0), Outcome::Value, 2147483647},
        {"smallest I4", Variant(-2147483648.0), Outcome::Value, std::numeric_limits<int>::min()},
        {"just below the next integer stays in range", Variant(2147483647.9), Outcome::Value,
         2147483647},
        {"3e10 is out of range", Variant(3e10), Outcome::Range},
        {"one past the largest I4", Variant(2147483648.0), Outcome::Range},
        {"text out of range", Variant(u"99999999999"), Outcome::Range},
        {"huge text exponent", Variant(u"1e400"), Outcome::Range},
        {"letters", Variant(u"abc"), Outcome::Conversion},
        {"number followed by letters", Variant(u"12abc"), Outcome::Conversion},
        {"empty text", Variant(u""), Outcome::Conversion},
        {"NULL", Variant::Null(), Outcome::Conversion},
        {"UNKNOWN", Variant(ComPtr<IUnknown>()), Outcome::Conversion},
        {"array", Variant(VariantArray(0, 0, 0, 0)), Outcome::Conversion},
        {"NaN", Variant(std::numeric_limits<double>::quiet_NaN()), Outcome::Conversion},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.outcome) {
            case Outcome::Value:
                EXPECT_EQ(c.value.ToInt32(), c.expected);
                break;
            case Outcome::Range:
                EXPECT_THROW(c.value.ToInt32(), VariantRangeError);
                break;
            case Outcome::Conversion:
                EXPECT_THROW(c.value.ToInt32(), VariantConversionError);
                break;
        }
    }
}

// Each try block catches the wrong type first. If one error class derived from the other, the
// first handler would take it and the test would fail, which a lone EXPECT_THROW on the base type
// would not show.
TEST(VariantTest, RangeAndConversionErrorsAreDistinctComErrors) {
    try {
        Variant(3e10).ToInt32();
        // FAIL returns from the test, so a missing exception cannot slip on to the second half
        // unnoticed.
        FAIL() << "no range error";
    } catch (const VariantConversionError&) {
        FAIL() << "range error taken for a conversion error";
    } catch (const VariantRangeError& e) {
        EXPECT_STREQ(e.what(), "error: Range");
        EXPECT_EQ(e.Description(), u"error: Range");
        EXPECT_EQ(e.Hr(), DISP_E_OVERFLOW);
    }
    try {
        Variant(u"abc").ToInt32();
        FAIL() << "no conversion error";
    } catch (const VariantRangeError&) {
        FAIL() << "conversion error taken for a range error";
    } catch (const VariantConversionError& e) {
        EXPECT_EQ(e.Hr(), DISP_E_TYPEMISMATCH);
        const ComError& asCom = e;  // a boundary can report either one
        EXPECT_NE(asCom.Description(), u"error: Range");
    }
}

TEST(VariantTest, NarrowerTargetsCheckTheirOwnRange) {
    // 32767 is the largest 16-bit value; 32768 would fit an I4 but must not wrap to -32768 here.
    EXPECT_EQ(Variant(32767).ToInt16(), 32767);
    EXPECT_THROW(Variant(32768).ToInt16(), VariantRangeError);
    // Both limits are inclusive and apply after truncation: -1.5 becomes -1, which equals the
    // lower limit and passes.
    EXPECT_EQ(Variant(-1.5).ToInteger(-1, 1), -1);
    EXPECT_THROW(Variant(2).ToInteger(0, 1), VariantRangeError);
    EXPECT_THROW(Variant(true).ToInteger(0, 1), VariantRangeError);  // -1 is below 0
}

// Text counts as a boolean when it is the word True or False in any case, or a number. The 0.5 row
// shows that the test for zero is made on the untruncated number, as ToInt32's rule would turn it
// into 0 and so false.
TEST(VariantTest, BooleanForms) {
    struct Case {
        const char* name;
        Variant value;
        bool expected;
    } cases[] = {
        {"BOOL true", Variant(true), true},
        {"BOOL false", Variant(false), false},
        {"text True", Variant(u"True"), true},
        {"text False", Variant(u"False"), false},
        {"text in other case", Variant(u"tRUE"), true},
        {"numeric text -1", Variant(u"-1"), true},
        {"numeric text 0", Variant(u"0"), false},
        {"I4 non-zero", Variant(2), true},
        {"I4 zero", Variant(0), false},
        {"double", Variant(0.5), true},
        {"EMPTY", Variant(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToBool(), c.expected);
    }
    EXPECT_EQ(Variant(true).ToVariantBool(), VARIANT_TRUE);
    EXPECT_EQ(Variant(true).ToText(), u"True");
    EXPECT_EQ(Variant(false).ToText(), u"False");
    // As a number true is -1, the same as in the ToInt32 table, though its text is the word and
    // not "-1".
    EXPECT_EQ(Variant(true).ToDouble(), -1.0);
    EXPECT_THROW(Variant(u"yes").ToBool(), VariantConversionError);
    EXPECT_THROW(Variant::Null().ToBool(), VariantConversionError);
}

TEST(VariantTest, DoubleAndText) {
    EXPECT_EQ(Variant(u"1.5e2").ToDouble(), 150.0);
    EXPECT_EQ(Variant(7).ToDouble(), 7.0);
    EXPECT_EQ(Variant::Date(36526.5).ToDouble(), 36526.5);
    // The comma is no decimal separator, and the text is refused as a whole, not read as 1 up to
    // the comma.
    EXPECT_THROW(Variant(u"1,5").ToDouble(), VariantConversionError);
    EXPECT_THROW(Variant::Null().ToDouble(), VariantConversionError);

    EXPECT_EQ(Variant(-12).ToText(), u"-12");
    EXPECT_EQ(Variant(2.5).ToText(), u"2.5");
    // The sum is 0.30000000000000004 as a double; the text form must round that noise away.
    EXPECT_EQ(Variant(0.1 + 0.2).ToText(), u"0.3");
    // Automation dates count days from 1899-12-30, so 36526 is 2000-01-01 and the half day is
    // noon.
    EXPECT_EQ(Variant::Date(36526.5).ToText(), u"2000-01-01 12:00:00");
    // EMPTY and NULL differ here: EMPTY has a text, the empty one, while NULL throws.
    EXPECT_EQ(Variant().ToText(), u"");
    EXPECT_THROW(Variant::Null().ToText(), VariantConversionError);
}

// The type tag follows the C++ type given to the constructor: 1 makes an I4 and 1.0 an R8. I2 and
// DATE share their C++ types with other tags, so they come from named functions.
TEST(VariantTest, TypesAndEquality) {
    EXPECT_EQ(Variant().Type(), VT_EMPTY);
    EXPECT_EQ(Variant::Null().Type(), VT_NULL);
    EXPECT_EQ(Variant::I2(1).Type(), VT_I2);
    EXPECT_EQ(Variant(1).Type(), VT_I4);
    EXPECT_EQ(Variant(1.0).Type(), VT_R8);
    EXPECT_EQ(Variant::Date(1.0).Type(), VT_DATE);
    EXPECT_EQ(Variant(true).Type(), VT_BOOL);
    EXPECT_EQ(Variant(u"x").Type(), VT_BSTR);
    EXPECT_EQ(Variant(VariantArray()).Type(), VT_ARRAY_VARIANT);
    // Same number, different types: not equal, as a field type check relies on.
    EXPECT_NE(Variant(1.0), Variant::Date(1.0));
    EXPECT_NE(Variant(1), Variant::I2(1));
    EXPECT_EQ(Variant(u"a"), Variant(std::u16string(u"a")));
    // Text() reads a string that is already there and does not convert, unlike ToText, which turns
    // -12 into "-12".
    EXPECT_THROW(Variant(1).Text(), VariantConversionError);
}

struct BoundsCase {
    const char* name;
    // Bounds are inclusive at both ends, so a dimension has upper - lower + 1 places. Rows 0 to 1
    // and columns 0 to 9 give 2 * 10 = 20 elements; columns 0 to -1 give none.
    std::int32_t rowLower, rowUpper, colLower, colUpper;
    std::size_t elements;
};

TEST(VariantArrayTest, TwoDimensionalBounds) {
    const BoundsCase cases[] = {
        {"transport array of one record", 0, 1, 0, 9, 20},
        {"header row only", 0, 0, 0, 3, 4},
        {"one-based", 1, 3, 1, 2, 6},
        {"negative lower bounds", -2, 2, -1, 0, 10},
        {"empty column dimension", 0, 4, 0, -1, 0},
    };
    for (const BoundsCase& c : cases) {
        SCOPED_TRACE(c.name);
        VariantArray a(c.rowLower, c.rowUpper, c.colLower, c.colUpper);
        EXPECT_EQ(a.Dims(), 2);
        // Dimensions are numbered from 1, rows first, so 0 and 3 below are the nearest invalid
        // numbers.
        EXPECT_EQ(a.LBound(1), c.rowLower);
        EXPECT_EQ(a.UBound(1), c.rowUpper);
        EXPECT_EQ(a.LBound(2), c.colLower);
        EXPECT_EQ(a.UBound(2), c.colUpper);
        EXPECT_EQ(a.ElementCount(), c.elements);
        EXPECT_THROW(a.LBound(0), VariantBoundsError);
        EXPECT_THROW(a.UBound(3), VariantBoundsError);
        // With no columns there is no valid cell, so the corner writes below would be out of
        // bounds.
        if (c.elements == 0) continue;
        // Every corner is reachable; corners that coincide share one cell.
        const std::pair<std::int32_t, std::int32_t> corners[] = {{c.rowLower, c.colLower},
                                                                 {c.rowLower, c.colUpper},
                                                                 {c.rowUpper, c.colLower},
                                                                 {c.rowUpper, c.colUpper}};
        // Corners are written in order, and a later one may overwrite an earlier one. For "header
        // row only" corners 0 and 2 are both (0, 0) and corners 1 and 3 both (0, 3), so the reads
        // must give 2, 3, 2, 3.
        for (int k = 0; k < 4; ++k) a(corners[k].first, corners[k].second) = Variant(k);
        for (int k = 0; k < 4; ++k) {
            int last = k;
            for (int m = k + 1; m < 4; ++m)
                if (corners[m] == corners[k]) last = m;
            EXPECT_EQ(a(corners[k].first, corners[k].second).ToInt32(), last);
        }
        // Each of the four calls goes one step past a single edge and keeps the other index valid,
        // so it tests that edge alone.
        EXPECT_THROW(a.At(c.rowLower - 1, c.colLower), VariantBoundsError);
        EXPECT_THROW(a.At(c.rowUpper + 1, c.colLower), VariantBoundsError);
        EXPECT_THROW(a.At(c.rowLower, c.colLower - 1), VariantBoundsError);
        EXPECT_THROW(a.At(c.rowLower, c.colUpper + 1), VariantBoundsError);
        EXPECT_THROW(a.At(c.rowLower), VariantBoundsError);  // wrong number of indices
    }
}

// Column numbers stay below 10, so i * 10 + j is different for each of the 12 cells. Reading
// starts only after the last write; two index pairs sharing a cell would then show up as a wrong
// value.
TEST(VariantArrayTest, RowMajorCellsDoNotOverlap) {
    VariantArray a(0, 2, 0, 3);
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 3; ++j) a(i, j) = Variant(i * 10 + j);
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 3; ++j) EXPECT_EQ(a(i, j).ToInt32(), i * 10 + j);
}

TEST(VariantArrayTest, OneDimensionalAndInvalidShapes) {
    // One dimension with bounds 5 to 7, so index 7 is the third and last cell, not the eighth.
    VariantArray one({{5, 7}});
    EXPECT_EQ(one.Dims(), 1);
    one.At(7) = Variant(u"last");
    EXPECT_EQ(one.At(7).ToText(), u"last");
    EXPECT_THROW(one.At(5, 0), VariantBoundsError);
    EXPECT_THROW(VariantArray(std::vector<VariantArray::Bounds>{}), VariantBoundsError);
    // Asking a plain number for its array is reported as a bounds error, not a conversion error.
    EXPECT_THROW(Variant(1).Array(), VariantBoundsError);
}

// Copies must be independent at each level: the array put into holder, the copy of holder, and
// arrays held in cells of other arrays.
TEST(VariantArrayTest, ValueSemantics) {
    VariantArray a(0, 1, 0, 1);
    a(0, 0) = Variant(u"ID");
    Variant holder(a);
    Variant copy = holder;
    copy.Array()(0, 0) = Variant(u"changed");
    EXPECT_EQ(holder.Array()(0, 0).ToText(), u"ID");
    EXPECT_EQ(a(0, 0).ToText(), u"ID");
    EXPECT_NE(holder, copy);
    // Equality goes by cell contents: once the text is restored, the two separate arrays are equal
    // again.
    copy.Array()(0, 0) = Variant(u"ID");
    EXPECT_EQ(holder, copy);

    // An array holding arrays copies deeply, and assigning an element from
    // inside the array itself is safe.
    VariantArray outer({{0, 0}});
    outer.At(0) = holder;
    Variant nested(outer);
    Variant nestedCopy = nested;
    // Cell (1, 1) was not written before, so it must still be EMPTY in nested; a copy that shared
    // the inner array would show the 9 there.
    nestedCopy.Array().At(0).Array()(1, 1) = Variant(9);
    EXPECT_TRUE(nested.Array().At(0).Array()(1, 1).IsEmpty());
    // The source is a cell of the array being replaced. Assignment has to secure the source's
    // contents before it releases the old array, or it would read a destroyed cell.
    nested = nested.Array().At(0);
    EXPECT_EQ(nested.Array()(0, 0).ToText(), u"ID");

    Variant moved = std::move(copy);
    EXPECT_TRUE(moved.IsArray());
    EXPECT_EQ(moved.Array().UBound(1), 1);
}

}  // namespace
