// The content model's core: objects with ordered, typed, named fields, the
// abstract record cursor every collection is, the object and variant
// collections, and the conversions to and from the transport array.
//
// The transport array is a Variant holding a two-dimensional VariantArray:
// dimension 1 is the row, dimension 2 the column; row 0 holds the field
// names, rows 1..N the records in field order. Both ends of the driver
// interface build and read it with this code, so they always agree.
//
// Nothing here takes a lock: a collection and its items are used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "PartRunner.h"
#include "Variant.h"

namespace plx {

class TPublishedObject;
class TContentItem;
class TeContentCollection;
class TObjectCollection;

// ---------------------------------------------------------------------------
// Field tables

enum class TFieldType {
    Integer,     // 32-bit signed; travels as VT_I4
    Boolean,     // travels as VT_BOOL
    DateTime,    // OLE date; travels as VT_R8 (a plain double, not VT_DATE)
    WideString,  // UTF-16; travels as VT_BSTR
    AnsiString,  // system code page bytes; travels as VT_BSTR, converted
};

// A field's value in its own type: int32_t, bool, double (OLE date),
// u16string (wide) or string (8-bit, system code page).
using TFieldValue = std::variant<std::int32_t, bool, double, std::u16string, std::string>;

// One published field. Get and Set receive an object of the class that
// declared the field (or of a class derived from it); Set receives a value
// already converted to Type.
struct TFieldInfo {
    std::u16string Name;
    TFieldType Type;
    std::function<TFieldValue(const TPublishedObject&)> Get;
    std::function<void(TPublishedObject&, TFieldValue)> Set;
};

// The ordered fields of one class: its base's fields first, then its own.
// A table is built once per class and lives for the process, so pointers to
// its entries (field handles) stay valid.
class TFieldTable {
public:
    TFieldTable(const TFieldTable* base, std::vector<TFieldInfo> own);

    int Count() const { return static_cast<int>(m_fields.size()); }
    const TFieldInfo& operator[](int i) const { return m_fields.at(static_cast<std::size_t>(i)); }
    // The field of that name, compared without regard to case; null when none.
    const TFieldInfo* Find(std::u16string_view name) const;

private:
    std::vector<TFieldInfo> m_fields;
};

// Describes a data member as a field; the member's C++ type gives the field
// type: int32_t Integer, bool Boolean, double DateTime, u16string WideString,
// string AnsiString.
template <class C>
TFieldInfo MemberField(std::u16string name, std::int32_t C::*m) {
    return {std::move(name), TFieldType::Integer,
            [m](const TPublishedObject& o) { return TFieldValue(static_cast<const C&>(o).*m); },
            [m](TPublishedObject& o, TFieldValue v) {
                static_cast<C&>(o).*m = std::get<std::int32_t>(v);
            }};
}
template <class C>
TFieldInfo MemberField(std::u16string name, bool C::*m) {
    return {std::move(name), TFieldType::Boolean,
            [m](const TPublishedObject& o) { return TFieldValue(static_cast<const C&>(o).*m); },
            [m](TPublishedObject& o, TFieldValue v) { static_cast<C&>(o).*m = std::get<bool>(v); }};
}
template <class C>
TFieldInfo MemberField(std::u16string name, double C::*m) {
    return {
        std::move(name), TFieldType::DateTime,
        [m](const TPublishedObject& o) { return TFieldValue(static_cast<const C&>(o).*m); },
        [m](TPublishedObject& o, TFieldValue v) { static_cast<C&>(o).*m = std::get<double>(v); }};
}
template <class C>
TFieldInfo MemberField(std::u16string name, std::u16string C::*m) {
    return {std::move(name), TFieldType::WideString,
            [m](const TPublishedObject& o) { return TFieldValue(static_cast<const C&>(o).*m); },
            [m](TPublishedObject& o, TFieldValue v) {
                static_cast<C&>(o).*m = std::move(std::get<std::u16string>(v));
            }};
}
template <class C>
TFieldInfo MemberField(std::u16string name, std::string C::*m) {
    return {std::move(name), TFieldType::AnsiString,
            [m](const TPublishedObject& o) { return TFieldValue(static_cast<const C&>(o).*m); },
            [m](TPublishedObject& o, TFieldValue v) {
                static_cast<C&>(o).*m = std::move(std::get<std::string>(v));
            }};
}

// An object that publishes fields. Every class with fields of its own
// declares `static const TFieldTable& ClassFields()` (its base's fields plus
// its own) and overrides Fields() to return it.
class TPublishedObject {
public:
    virtual ~TPublishedObject() = default;
    virtual const TFieldTable& Fields() const;
    // The run-time class name without namespace ("TSMSItem").
    std::string ClassName() const;
};

// By-name field access. ReadProperty: Integer gives VT_I4, Boolean VT_BOOL,
// DateTime VT_R8, strings VT_BSTR; an unknown name gives Null. WriteProperty
// ignores an unknown name and converts the value to the field's type:
// Integer is truncated toward zero and range-checked ("error: Range");
// Boolean takes a VT_BOOL as it is and a number only as 0 or 1; DateTime
// takes the value's number; strings take its text. A value with no form in
// the type raises VariantConversionError and leaves the field unchanged.
Variant ReadProperty(const TPublishedObject& object, std::u16string_view name);
void WriteProperty(TPublishedObject& object, std::u16string_view name, const Variant& value);
// The same for a field already found.
Variant ReadField(const TPublishedObject& object, const TFieldInfo& field);
void WriteField(TPublishedObject& object, const TFieldInfo& field, const Variant& value);

// ---------------------------------------------------------------------------
// Items

// The item base. A new item has integers 0, strings empty, date-times 0.
// An item owned by a TObjectCollection knows it (Collection()); the
// collection destroys it.
class TContentItem : public TPublishedObject {
public:
    TContentItem() = default;
    TContentItem(const TContentItem&) = delete;
    TContentItem& operator=(const TContentItem&) = delete;

    static const TFieldTable& ClassFields();
    const TFieldTable& Fields() const override { return ClassFields(); }

    virtual Variant GetValue(std::u16string_view name) const;               // ReadProperty
    virtual void SetValue(std::u16string_view name, const Variant& value);  // WriteProperty
    // The class name; writing is accepted and does nothing.
    virtual std::string GetContentType() const;
    virtual void SetContentType(const std::string& value);
    // Hooks for items backed by a store; empty here.
    virtual void StoreItem() {}
    virtual void LoadItem() {}
    // Called where an item made from a record in parts (AppendRecordsInParts)
    // had its fields set, on that part's thread, before it is added: what its
    // storing needs of its fields alone may be made there. Empty here.
    virtual void FieldsRead() {}

    // The owning collection, or null for a free item.
    TObjectCollection* Collection() const { return m_collection; }

private:
    friend class TObjectCollection;
    TObjectCollection* m_collection = nullptr;
};

// What a TObjectCollection needs of its item class: a way to make a new item
// and the class's field table. Make one with ItemClassOf<T>().
struct TContentItemClass {
    std::function<std::unique_ptr<TContentItem>()> Create;
    const TFieldTable& (*Fields)();
};

template <class T>
TContentItemClass ItemClassOf() {
    return {[] { return std::unique_ptr<TContentItem>(new T()); }, &T::ClassFields};
}

// ---------------------------------------------------------------------------
// Collections

// How a collection reaches a field without looking its name up again: an
// item field's descriptor (object collections) or a column number (variant
// collections).
struct TFieldHandle {
    const TFieldInfo* Field = nullptr;
    int Column = -1;
};

struct TFieldName {
    std::u16string Name;
    TFieldHandle Handle;
};
using TFieldNameList = std::vector<TFieldName>;

class TContentCollection : public TPublishedObject {};

// A cursor over records plus a field list. Abstract; the concrete collection
// fills FieldNames in its constructor (GetFieldNames).
class TeContentCollection : public TContentCollection {
public:
    using TNotifyEvent = std::function<void(TeContentCollection& sender)>;

    TeContentCollection() = default;
    TeContentCollection(const TeContentCollection&) = delete;
    TeContentCollection& operator=(const TeContentCollection&) = delete;

    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() = 0;
    // Adds a record and makes it current.
    virtual void Append() = 0;
    // Finishes the current record.
    virtual void Post() = 0;
    virtual Variant GetFieldValue(const TFieldHandle& handle) = 0;
    virtual void SetFieldValue(const TFieldHandle& handle, const Variant& value) = 0;
    virtual Variant GetValue(std::u16string_view name) = 0;
    virtual void SetValue(std::u16string_view name, const Variant& value) = 0;
    virtual void Edit() {}
    virtual void Clear() = 0;
    virtual void GetFieldNames(TFieldNameList& list) = 0;
    virtual int FieldCount() = 0;
    virtual int RecordCount() { return 0; }
    // Appends the records of a transport array (TransportToCollection).
    virtual void SetResult(const Variant& data);
    // The item of the current record; null for collections without items.
    virtual TContentItem* CurrentItem() { return nullptr; }
    virtual void StoreCurrent() {}
    virtual void LoadCurrent() {}
    // Processing := true, then OnBeginProcess when set.
    virtual void BeginProcess();
    // Processing := false, then OnEndProcess when set.
    virtual void EndProcess();
    // Whether the mobile agent destroys the collection when an operation on
    // it ends.
    virtual bool AutoFree() { return true; }

    // When source is a content collection: Clear, then CopyRecords(source,
    // this). Any other source is ignored.
    void Assign(TPublishedObject& source);

    const TFieldNameList& FieldNames() const { return m_fieldNames; }
    bool Processing() const { return m_processing; }

    TNotifyEvent OnBeginProcess;
    TNotifyEvent OnEndProcess;

protected:
    // For constructors of concrete collections: fills FieldNames.
    void InitFieldNames() {
        m_fieldNames.clear();
        GetFieldNames(m_fieldNames);
    }

private:
    TFieldNameList m_fieldNames;
    bool m_processing = false;
};

// Owns item objects of one item class, with a cursor index.
class TObjectCollection : public TeContentCollection {
public:
    explicit TObjectCollection(TContentItemClass itemClass);
    ~TObjectCollection() override;

    void First() override { m_index = 0; }
    void Next() override { ++m_index; }
    bool Eof() override;
    void Append() override;
    void Post() override {}
    Variant GetFieldValue(const TFieldHandle& handle) override;
    void SetFieldValue(const TFieldHandle& handle, const Variant& value) override;
    Variant GetValue(std::u16string_view name) override;
    void SetValue(std::u16string_view name, const Variant& value) override;
    // Destroys every item; the index stays where it was.
    void Clear() override;
    void GetFieldNames(TFieldNameList& list) override;
    int FieldCount() override;
    int RecordCount() override { return Count(); }
    // The current item itself; ComError (DISP_E_BADINDEX) when the index is
    // outside the items.
    TContentItem* CurrentItem() override;
    void StoreCurrent() override { CurrentItem()->StoreItem(); }
    void LoadCurrent() override { CurrentItem()->LoadItem(); }

    int Count() const { return static_cast<int>(m_items.size()); }
    int Index() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    // The item at i; ComError (DISP_E_BADINDEX) outside 0 .. Count-1.
    TContentItem* Item(int i) const;
    // Adds a new item at the end without moving the cursor.
    TContentItem* Add();
    // TransportToCollection for a transport array of many rows: the items
    // are made and their fields set in parts side by side on parts, then
    // added and Posted in order on this thread, as CopyRecords does; a value
    // that cannot be set leaves its item added but not Posted, the rows
    // after it not added, and is rethrown. Only for an item class whose
    // fields (and FieldsRead) touch nothing but their item. Up to six parts.
    void AppendRecordsInParts(const Variant& data, PartRunner& parts);
    // Destroys the item at i; the index then designates the item that
    // followed it.
    void Delete(int i);

    const TContentItemClass& ItemClass() const { return m_itemClass; }

private:
    TContentItemClass m_itemClass;
    std::vector<std::unique_ptr<TContentItem>> m_items;
    int m_index = 0;
};

// A read cursor over a copy of a transport array; the source of
// TransportToCollection. Field handles are column numbers; records are rows
// 1 .. the row dimension's upper bound.
class TVariantCollection : public TeContentCollection {
public:
    // VariantBoundsError when data is not a two-dimensional array.
    explicit TVariantCollection(const Variant& data);
    // Over data without a copy of it; data must outlive the collection.
    struct TView {};
    TVariantCollection(const Variant& data, TView);
    TVariantCollection(const TVariantCollection&) = delete;
    TVariantCollection& operator=(const TVariantCollection&) = delete;

    void First() override { m_row = 1; }
    void Next() override { ++m_row; }
    bool Eof() override;
    Variant GetFieldValue(const TFieldHandle& handle) override;
    // The column whose row-0 text equals name without regard to case,
    // searched from the last column; EMPTY when none matches.
    Variant GetValue(std::u16string_view name) override;
    void GetFieldNames(TFieldNameList& list) override;
    int FieldCount() override;
    int RecordCount() override;

    // The variant collection is never written to.
    void Append() override {}
    void Post() override {}
    void SetFieldValue(const TFieldHandle&, const Variant&) override {}
    void SetValue(std::u16string_view, const Variant&) override {}
    void Clear() override {}

private:
    VariantArray m_copy;
    const VariantArray& m_data;
    std::int32_t m_row = 1;
};

// ---------------------------------------------------------------------------
// Conversions

// A collection goes as CollectionToTransport, anything else as
// ObjectToTransport.
void ToTransport(TPublishedObject& object, Variant& data);
Variant ToTransport(TPublishedObject& object);
// Every record (moves the cursor); an empty collection gives the row of names.
void CollectionToTransport(TeContentCollection& collection, Variant& data);
Variant CollectionToTransport(TeContentCollection& collection);
// The names row of a collection's transport array, with room for rows
// records; and its records written as the rows from firstRow on (moves the
// cursor): for an array made in parts, as many threads.
VariantArray TransportArrayFor(TeContentCollection& collection, std::int32_t rows);
void CollectionRowsToTransport(TeContentCollection& collection, VariantArray& into,
                               std::int32_t firstRow);
// One object's fields: row 0 names, row 1 values.
void ObjectToTransport(const TPublishedObject& object, Variant& data);
Variant ObjectToTransport(const TPublishedObject& object);
// The current record: row 0 the names, row 1 GetValue of each.
void RecordToTransport(TeContentCollection& collection, Variant& data);
Variant RecordToTransport(TeContentCollection& collection);
// Appends the records of data; EMPTY or a non-array appends nothing. An array
// of another number of dimensions raises VariantBoundsError. A conversion
// error stops the load; the records appended before it stay.
void TransportToCollection(const Variant& data, TeContentCollection& collection);
// Appends every record of source to target, fields matched by name without
// regard to case (of equal source names the last wins). Target fields
// without a source keep their defaults; source columns without a target
// field are ignored.
void CopyRecords(TeContentCollection& source, TeContentCollection& target);

}  // namespace plx
