// Variant: the tagged value that crosses COM-style boundaries, and
// VariantArray, the array of variants with bounds per dimension that carries
// the transport array (row 0 field names, rows 1.. records).
//
// Both have value semantics: copying a Variant that holds an array copies the
// array. Neither is thread-safe; one thread uses a value at a time.
//
// Conversions follow one rule set, shared by every caller:
//   - to integer: numbers are truncated toward zero (-2.7 gives -2), then
//     checked against the target's range; outside it VariantRangeError
//     ("error: Range"). BOOL true is -1. Text is parsed as a number ("123",
//     " 12 ", "-2.7", "1e3"). EMPTY is 0.
//   - to double: the same sources, without truncation or range check.
//   - to text: numbers in decimal, BOOL as "True"/"False", DATE as
//     "YYYY-MM-DD hh:mm:ss", EMPTY as "".
//   - to Boolean: BOOL itself, a number is true when non-zero, text "True" or
//     "False" (any case) or numeric text, EMPTY is false.
//   - anything else (NULL, UNKNOWN, arrays, text that is no number) raises
//     VariantConversionError. Both errors derive from VariantError, which is a
//     ComError (DISP_E_OVERFLOW, DISP_E_TYPEMISMATCH, DISP_E_BADINDEX).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Unknown.h"

namespace plx {

// The values are those of the platform's variant types, for logs and dumps.
enum VarType : std::uint16_t {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_ARRAY = 0x2000,
    VT_ARRAY_VARIANT = VT_ARRAY | VT_VARIANT,  // the only array kind
};

// BOOL as stored: -1 true, 0 false.
using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

class VariantError : public ComError {
public:
    VariantError(HRESULT hr, const std::u16string& message) : ComError(hr, message) {}
};
// The value does not fit the target type: "error: Range".
class VariantRangeError : public VariantError {
public:
    VariantRangeError();
};
// The value has no form in the target type.
class VariantConversionError : public VariantError {
public:
    VariantConversionError(VarType from, std::u16string_view to);
};
// An index or dimension outside the array, or an array access on a variant
// that is no array (or has another number of dimensions).
class VariantBoundsError : public VariantError {
public:
    explicit VariantBoundsError(const std::u16string& message);
};

class Variant;

// An array of variants with 1 or 2 dimensions, each with its own lower and
// upper bound (upper = lower - 1 is an empty dimension). Dimensions are
// numbered from 1, the first being the row of a transport array. Elements
// start EMPTY.
class VariantArray {
public:
    struct Bounds {
        std::int32_t lower = 0;
        std::int32_t upper = -1;
        std::uint32_t Count() const {
            return upper < lower ? 0u : std::uint32_t(upper - lower) + 1;
        }
    };

    VariantArray();  // one empty dimension 0..-1
    explicit VariantArray(std::vector<Bounds> dims);
    // Two dimensions: rows rowLower..rowUpper, columns colLower..colUpper.
    VariantArray(std::int32_t rowLower, std::int32_t rowUpper, std::int32_t colLower,
                 std::int32_t colUpper);
    VariantArray(const VariantArray&);
    VariantArray(VariantArray&&) noexcept;
    VariantArray& operator=(const VariantArray&);
    VariantArray& operator=(VariantArray&&) noexcept;
    ~VariantArray();

    int Dims() const { return static_cast<int>(m_dims.size()); }
    // dim is 1-based; VariantBoundsError when out of range.
    std::int32_t LBound(int dim) const;
    std::int32_t UBound(int dim) const;
    std::size_t ElementCount() const;

    // Element access by index within the bounds; VariantBoundsError when an
    // index is outside or the number of indices differs from Dims().
    Variant& At(std::int32_t i);
    const Variant& At(std::int32_t i) const;
    Variant& At(std::int32_t i, std::int32_t j);
    const Variant& At(std::int32_t i, std::int32_t j) const;
    Variant& operator()(std::int32_t i, std::int32_t j) { return At(i, j); }
    const Variant& operator()(std::int32_t i, std::int32_t j) const { return At(i, j); }

    friend bool operator==(const VariantArray& a, const VariantArray& b);

private:
    std::size_t Offset(std::int32_t i, int dim) const;

    std::vector<Bounds> m_dims;
    std::vector<Variant> m_items;  // row-major: the last index varies fastest
};

class Variant {
public:
    Variant() = default;  // EMPTY
    static Variant Null();
    static Variant Date(double oleDate);
    static Variant I2(std::int16_t v);
    Variant(std::int32_t v);
    Variant(double v);
    Variant(bool v);
    Variant(std::u16string v);
    Variant(std::u16string_view v);
    Variant(const char16_t* v);
    Variant(ComPtr<IUnknown> v);
    template <class T>
    requires(std::is_base_of_v<IUnknown, T> && !std::is_same_v<T, IUnknown>)
        Variant(const ComPtr<T>& v)
        : Variant(ComPtr<IUnknown>(v)) {}
    Variant(VariantArray v);
    // Keep other integer and pointer types from choosing a surprising overload.
    Variant(std::int64_t) = delete;
    Variant(const char*) = delete;

    Variant(const Variant&);
    Variant(Variant&&) noexcept;
    Variant& operator=(const Variant&);
    Variant& operator=(Variant&&) noexcept;
    ~Variant();

    VarType Type() const { return m_type; }
    bool IsEmpty() const { return m_type == VT_EMPTY; }
    bool IsNull() const { return m_type == VT_NULL; }
    bool IsArray() const { return m_type == VT_ARRAY_VARIANT; }

    // Conversions (rules above); the value itself is unchanged.
    std::int32_t ToInt32() const;
    std::int16_t ToInt16() const;
    // Truncated toward zero, then checked against [min, max].
    std::int64_t ToInteger(std::int64_t min, std::int64_t max) const;
    double ToDouble() const;
    std::u16string ToText() const;
    bool ToBool() const;
    VARIANT_BOOL ToVariantBool() const { return ToBool() ? VARIANT_TRUE : VARIANT_FALSE; }
    // UNKNOWN gives its pointer, EMPTY and NULL give null, else conversion error.
    ComPtr<IUnknown> ToUnknown() const;

    // The array held; VariantBoundsError when this is no array.
    const VariantArray& Array() const;
    VariantArray& Array();

    // The stored text of a BSTR without conversion; VariantConversionError otherwise.
    const std::u16string& Text() const;

    // Same type and same value (arrays element by element, UNKNOWN by pointer).
    friend bool operator==(const Variant& a, const Variant& b);

private:
    void Clear();
    void CopyFrom(const Variant& o);
    void MoveFrom(Variant& o) noexcept;

    VarType m_type = VT_EMPTY;
    std::int32_t m_int = 0;  // I2, I4, BOOL (-1/0)
    double m_double = 0;     // R8, DATE
    std::u16string m_text;   // BSTR
    ComPtr<IUnknown> m_unknown;
    std::unique_ptr<VariantArray> m_array;
};

// "EMPTY", "NULL", "I2", ..., for messages.
std::u16string VarTypeName(VarType t);

}  // namespace plx
