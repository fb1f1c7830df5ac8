/*
 * Implements a value that carries its type at run time, and the one- or two-dimensional array such
 * a value can hold. The type tag decides which payload member counts: integers and Booleans share
 * one, doubles and dates another, while text, object and array have their own. The To... methods
 * convert according to the tag and throw a conversion or range error when they can't; Text and
 * Array give direct access and demand the exact type. Assignment goes through a temporary and the
 * noexcept MoveFrom, so a value is replaced whole or not at all.
 */
#include "Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "DateTime.h"
#include "WideText.h"

namespace plx {

VariantRangeError::VariantRangeError() : VariantError(DISP_E_OVERFLOW, u"error: Range") {}

// The target is given as display text, not as a VarType. Asking a Null for an integer reads "Could
// not convert variant of type (Null) into type (Integer)".
VariantConversionError::VariantConversionError(VarType from, std::u16string_view to)
    : VariantError(DISP_E_TYPEMISMATCH, u"Could not convert variant of type (" + VarTypeName(from) +
                                            u") into type (" + std::u16string(to) + u")") {}

VariantBoundsError::VariantBoundsError(const std::u16string& message)
    : VariantError(DISP_E_BADINDEX, message) {}

std::u16string VarTypeName(VarType t) {
    switch (t) {
        case VT_EMPTY:
            return u"Empty";
        case VT_NULL:
            return u"Null";
        case VT_I2:
            return u"Smallint";
        case VT_I4:
            return u"Integer";
        case VT_R8:
            return u"Double";
        case VT_DATE:
            return u"Date";
        case VT_BSTR:
            return u"OleStr";
        case VT_BOOL:
            return u"Boolean";
        case VT_UNKNOWN:
            return u"Unknown";
        case VT_ARRAY_VARIANT:
            return u"Array Variant";
        // A type without a name here shows its number in decimal.
        default:
            return u"Type " + IntToWide(t);
    }
}

// ---------------------------------------------------------------- VariantArray

VariantArray::VariantArray() : m_dims{Bounds{}} {}

// Elements lie in one flat vector, whose size is the product of the dimensions' counts; it is
// never resized afterwards except by assigning a whole array.
VariantArray::VariantArray(std::vector<Bounds> dims) : m_dims(std::move(dims)) {
    if (m_dims.empty() || m_dims.size() > 2)
        throw VariantBoundsError(u"A variant array has one or two dimensions");
    std::size_t n = 1;
    for (const Bounds& b : m_dims) n *= b.Count();
    m_items.resize(n);
}

VariantArray::VariantArray(std::int32_t rowLower, std::int32_t rowUpper, std::int32_t colLower,
                           std::int32_t colUpper)
    : VariantArray(std::vector<Bounds>{{rowLower, rowUpper}, {colLower, colUpper}}) {}

// Variant and VariantArray hold each other, so these are defined where both types are complete.
VariantArray::VariantArray(const VariantArray&) = default;
VariantArray::VariantArray(VariantArray&&) noexcept = default;
VariantArray& VariantArray::operator=(const VariantArray&) = default;
VariantArray& VariantArray::operator=(VariantArray&&) noexcept = default;
VariantArray::~VariantArray() = default;

std::size_t VariantArray::ElementCount() const {
    return m_items.size();
}

// dim counts from 1 here and in UBound, unlike in Offset, where it is an index into m_dims.
std::int32_t VariantArray::LBound(int dim) const {
    if (dim < 1 || dim > Dims()) throw VariantBoundsError(u"Variant array dimension out of range");
    return m_dims[dim - 1].lower;
}

std::int32_t VariantArray::UBound(int dim) const {
    if (dim < 1 || dim > Dims()) throw VariantBoundsError(u"Variant array dimension out of range");
    return m_dims[dim - 1].upper;
}

// Turns an index into a distance from the lower bound of dimension dim (0 or 1). With bounds 5 to
// 9, index 7 gives 2.
std::size_t VariantArray::Offset(std::int32_t i, int dim) const {
    const Bounds& b = m_dims[dim];
    if (i < b.lower || i > b.upper) throw VariantBoundsError(u"Variant array index out of bounds");
    // Widened before subtracting: from the lowest to the highest int32 the distance is 4294967295,
    // which would overflow 32 bits.
    return std::size_t(std::int64_t(i) - b.lower);
}

Variant& VariantArray::At(std::int32_t i) {
    // The const overload does the checks; casting const away is allowed because this object is not
    // const.
    return const_cast<Variant&>(std::as_const(*this).At(i));
}

const Variant& VariantArray::At(std::int32_t i) const {
    if (Dims() != 1) throw VariantBoundsError(u"Variant array has another number of dimensions");
    return m_items[Offset(i, 0)];
}

Variant& VariantArray::At(std::int32_t i, std::int32_t j) {
    return const_cast<Variant&>(std::as_const(*this).At(i, j));
}

const Variant& VariantArray::At(std::int32_t i, std::int32_t j) const {
    if (Dims() != 2) throw VariantBoundsError(u"Variant array has another number of dimensions");
    // Row by row: with rows 1 to 2 and columns 0 to 2, element (2, 1) is at 1 * 3 + 1 = 4. Each
    // index is checked by itself, so a column too large can't slip into the next row.
    return m_items[Offset(i, 0) * m_dims[1].Count() + Offset(j, 1)];
}

// Bounds must match, not just sizes: arrays over 0 to 2 and 1 to 3 differ even with equal
// elements. Nested arrays are compared in depth through Variant's own comparison.
bool operator==(const VariantArray& a, const VariantArray& b) {
    if (a.m_dims.size() != b.m_dims.size()) return false;
    for (std::size_t d = 0; d < a.m_dims.size(); ++d)
        if (a.m_dims[d].lower != b.m_dims[d].lower || a.m_dims[d].upper != b.m_dims[d].upper)
            return false;
    return a.m_items == b.m_items;
}

// --------------------------------------------------------------------- Variant

Variant Variant::Null() {
    Variant v;
    v.m_type = VT_NULL;
    return v;
}

Variant Variant::Date(double oleDate) {
    // Built as a plain double and then retagged, so the date lives in m_double.
    Variant v(oleDate);
    v.m_type = VT_DATE;
    return v;
}

Variant Variant::I2(std::int16_t value) {
    Variant v(std::int32_t{value});
    v.m_type = VT_I2;
    return v;
}

Variant::Variant(std::int32_t v) : m_type(VT_I4), m_int(v) {}
Variant::Variant(double v) : m_type(VT_R8), m_double(v) {}
// Stored as VARIANT_TRUE or VARIANT_FALSE, and the numeric conversions return that stored value.
Variant::Variant(bool v) : m_type(VT_BOOL), m_int(v ? VARIANT_TRUE : VARIANT_FALSE) {}
Variant::Variant(std::u16string v) : m_type(VT_BSTR), m_text(std::move(v)) {}
Variant::Variant(std::u16string_view v) : m_type(VT_BSTR), m_text(v) {}
// A null pointer gives empty text, not an Empty variant. Without this overload a string literal
// would pick the bool constructor, since pointer to bool is a built-in conversion.
Variant::Variant(const char16_t* v) : m_type(VT_BSTR), m_text(v ? v : u"") {}
Variant::Variant(ComPtr<IUnknown> v) : m_type(VT_UNKNOWN), m_unknown(std::move(v)) {}
Variant::Variant(VariantArray v)
    : m_type(VT_ARRAY_VARIANT), m_array(std::make_unique<VariantArray>(std::move(v))) {}

Variant::Variant(const Variant& o) {
    CopyFrom(o);
}
Variant::Variant(Variant&& o) noexcept {
    MoveFrom(o);
}
Variant& Variant::operator=(const Variant& o) {
    if (this != &o) {
        Variant copy(o);  // o may live inside our own array
        // The copy above is the only step that can run out of memory, so a failure leaves the old
        // value intact.
        Clear();
        MoveFrom(copy);
    }
    return *this;
}
Variant& Variant::operator=(Variant&& o) noexcept {
    if (this != &o) {
        // Taken out before Clear, because o may be an element of our own array, which Clear
        // destroys.
        Variant taken(std::move(o));
        Clear();
        MoveFrom(taken);
    }
    return *this;
}
Variant::~Variant() = default;

void Variant::Clear() {
    m_type = VT_EMPTY;
    m_int = 0;
    m_double = 0;
    m_text.clear();
    m_unknown.Reset();
    m_array.reset();
}

// An array is copied in depth, so the two variants can be changed independently; an object is
// shared, with one more reference.
void Variant::CopyFrom(const Variant& o) {
    m_type = o.m_type;
    m_int = o.m_int;
    m_double = o.m_double;
    m_text = o.m_text;
    m_unknown = o.m_unknown;
    m_array = o.m_array ? std::make_unique<VariantArray>(*o.m_array) : nullptr;
}

// Leaves o Empty with every payload reset, so the tag never claims an array that has moved away.
// Array() relies on this when it dereferences m_array.
void Variant::MoveFrom(Variant& o) noexcept {
    m_type = std::exchange(o.m_type, VT_EMPTY);
    m_int = std::exchange(o.m_int, 0);
    m_double = std::exchange(o.m_double, 0);
    m_text = std::move(o.m_text);
    // A moved-from string has unspecified content, so it is emptied explicitly.
    o.m_text.clear();
    m_unknown = std::move(o.m_unknown);
    m_array = std::move(o.m_array);
}

namespace {

// Text as a number: blanks around, decimal point ".", optional exponent.
bool ParseNumber(std::u16string_view text, double& out) {
    std::u16string trimmed = Trim(text);
    if (trimmed.empty()) return false;
    std::string ascii;
    for (char16_t c : trimmed) {
        // Only ASCII goes on, which makes the narrowing cast lossless; digits of other scripts are
        // refused.
        if (c > 0x7F) return false;
        ascii.push_back(static_cast<char>(c));
    }
    const char* begin = ascii.data();
    const char* end = begin + ascii.size();
    if (*begin == '+') ++begin;  // from_chars takes no plus sign
    if (begin == end || *begin == '+') return false;
    auto [ptr, ec] = std::from_chars(begin, end, out, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        out = (*begin == '-') ? -HUGE_VAL : HUGE_VAL;  // far out of every integer's range
        return ptr == end;
    }
    // The whole text must be used up: "12abc" stops at the "a" and is refused.
    return ec == std::errc() && ptr == end;
}

}  // namespace

std::int64_t Variant::ToInteger(std::int64_t min, std::int64_t max) const {
    auto check = [&](long double v) -> std::int64_t {
        // NaN compares false with both limits and would otherwise pass the range check and reach
        // the cast.
        if (std::isnan(v)) throw VariantConversionError(m_type, u"Integer");
        // The fraction is cut toward zero before the range check: for ToInt16, 32767.9 gives
        // 32767, while 32768 is a range error.
        v = std::trunc(v);
        if (v < static_cast<long double>(min) || v > static_cast<long double>(max))
            throw VariantRangeError();
        return static_cast<std::int64_t>(v);
    };
    switch (m_type) {
        case VT_EMPTY:
            return check(0);
        case VT_I2:
        case VT_I4:
        case VT_BOOL:
            return check(m_int);
        case VT_R8:
        case VT_DATE:
            return check(m_double);
        case VT_BSTR: {
            // Whole numbers first, so that large integers keep every digit.
            long long whole = 0;
            if (ParseInt(m_text, whole)) return check(static_cast<long double>(whole));
            double d = 0;
            // Text that ParseInt refuses gets a second try as a decimal number; a result of 12.7
            // is then cut to 12 by check.
            if (!ParseNumber(m_text, d)) throw VariantConversionError(m_type, u"Integer");
            return check(d);
        }
        // Null lands here too: unlike Empty, which counts as 0, it has no numeric value.
        default:
            throw VariantConversionError(m_type, u"Integer");
    }
}

std::int32_t Variant::ToInt32() const {
    // The limits passed in guarantee that the narrowing cast keeps the value.
    return static_cast<std::int32_t>(ToInteger(std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

std::int16_t Variant::ToInt16() const {
    return static_cast<std::int16_t>(ToInteger(std::numeric_limits<std::int16_t>::min(),
                                               std::numeric_limits<std::int16_t>::max()));
}

double Variant::ToDouble() const {
    switch (m_type) {
        case VT_EMPTY:
            return 0;
        case VT_I2:
        case VT_I4:
        case VT_BOOL:
            return m_int;
        case VT_R8:
        case VT_DATE:
            return m_double;
        case VT_BSTR: {
            double d = 0;
            if (!ParseNumber(m_text, d)) throw VariantConversionError(m_type, u"Double");
            // Text such as "1e999" arrives here as infinity and is reported as out of range, not
            // as a failed conversion.
            if (std::isinf(d)) throw VariantRangeError();
            return d;
        }
        default:
            throw VariantConversionError(m_type, u"Double");
    }
}

std::u16string Variant::ToText() const {
    switch (m_type) {
        case VT_EMPTY:
            return {};
        case VT_I2:
        case VT_I4:
            return IntToWide(m_int);
        case VT_BOOL:
            return m_int ? u"True" : u"False";
        case VT_R8: {
            char buf[64];
            // Keeps 15 significant digits and drops trailing zeros: 3.0 gives "3", 1e15 gives
            // "1e+15". Digits beyond that are rounded away, so reading the text back may give a
            // slightly different double.
            std::snprintf(buf, sizeof buf, "%.15g", m_double);
            return Utf8ToWide(buf);
        }
        case VT_DATE: {
            SystemTime t;
            if (!OleDateToSystemTime(m_double, t)) throw VariantConversionError(m_type, u"OleStr");
            return Utf8ToWide(FormatSystemTime(t));
        }
        case VT_BSTR:
            return m_text;
        default:
            throw VariantConversionError(m_type, u"OleStr");
    }
}

// Tests against zero without cutting the fraction, so 0.5 is true although ToInt32 makes it 0.
bool Variant::ToBool() const {
    switch (m_type) {
        case VT_EMPTY:
            return false;
        case VT_I2:
        case VT_I4:
        case VT_BOOL:
            return m_int != 0;
        case VT_R8:
        case VT_DATE:
            return m_double != 0;
        case VT_BSTR: {
            std::u16string t = Trim(m_text);
            if (EqualsNoCase(t, u"True")) return true;
            if (EqualsNoCase(t, u"False")) return false;
            double d = 0;
            // Other text must be a number: "2" is true and "0" false, but blank text throws,
            // whereas an Empty variant is false.
            if (!ParseNumber(t, d)) throw VariantConversionError(m_type, u"Boolean");
            return d != 0;
        }
        default:
            throw VariantConversionError(m_type, u"Boolean");
    }
}

ComPtr<IUnknown> Variant::ToUnknown() const {
    // Empty and Null stand for "no object" here; a VT_UNKNOWN variant may hold a null pointer as
    // well.
    switch (m_type) {
        case VT_EMPTY:
        case VT_NULL:
            return nullptr;
        case VT_UNKNOWN:
            return m_unknown;
        default:
            throw VariantConversionError(m_type, u"Unknown");
    }
}

// The reference points into this variant and ends when the variant is assigned to or destroyed.
const VariantArray& Variant::Array() const {
    if (m_type != VT_ARRAY_VARIANT) throw VariantBoundsError(u"Variant is not an array");
    return *m_array;
}

VariantArray& Variant::Array() {
    if (m_type != VT_ARRAY_VARIANT) throw VariantBoundsError(u"Variant is not an array");
    return *m_array;
}

// Doesn't convert, unlike ToText: an Integer throws here.
const std::u16string& Variant::Text() const {
    if (m_type != VT_BSTR) throw VariantConversionError(m_type, u"OleStr");
    return m_text;
}

bool operator==(const Variant& a, const Variant& b) {
    // Types must match exactly: an I2 of 5 differs from an I4 of 5, and a Double from a Date with
    // the same number.
    if (a.m_type != b.m_type) return false;
    switch (a.m_type) {
        case VT_I2:
        case VT_I4:
        case VT_BOOL:
            return a.m_int == b.m_int;
        case VT_R8:
        case VT_DATE:
            return a.m_double == b.m_double;
        case VT_BSTR:
            return a.m_text == b.m_text;
        case VT_UNKNOWN:
            // Compares the stored pointers, without asking the objects for their IUnknown
            // identity.
            return a.m_unknown == b.m_unknown;
        case VT_ARRAY_VARIANT:
            return *a.m_array == *b.m_array;
        // Empty and Null carry no payload, so equal types suffice.
        default:
            return true;
    }
}

}  // namespace plx
