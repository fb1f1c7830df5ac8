/*
 * Moves records between objects, collections and two-dimensional variant arrays whose row 0 holds
 * the field names. A field table gives each published field a type, a getter and a setter, and
 * ReadField and WriteField convert between these and Variant. Collections are walked with First,
 * Eof and Next and filled with Append, SetFieldValue and Post, so CopyRecords can join different
 * kinds, matching fields by name. One collection keeps live items, the other reads an array in
 * place or from a copy. Large arrays can be turned into items in parts and are then added in their
 * original order.
 */
#include "eContents.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "CodePage.h"
#include "SafeFormat.h"
#include "WideText.h"

namespace plx {

namespace {

bool IsAscii(std::u16string_view text) {
    for (char16_t c : text)
        if (c >= 0x80) return false;
    return true;
}

// Adds 0x20 to capitals: Q (0x51) becomes q (0x71), while digits and the underscore stay.
char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// Field names compared without regard to case. They are ASCII, which case
// folding maps letter by letter, so that is done here; the full comparison
// only for other text. A collection compares names for every record.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (!IsAscii(a) || !IsAscii(b)) return EqualsNoCase(a, b);
    // Lengths can be compared first because both texts are ASCII here, where folding never changes
    // the length.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// The conversions of 8-bit fields, remembered for the last text of each
// thread: every record of a collection carries the same content type, and
// a converter costs more to open than the text costs to convert.
template <class To, class From, class Convert>
To ConvertedField(const From& text, Convert convert) {
    // Thread-local, so no lock is needed, and separate for each converter type, so the two
    // directions cannot mix their results.
    thread_local From lastText;
    thread_local std::string lastCodePage;
    thread_local To last;
    const std::string& codePage = SystemCodePage();
    // The code page belongs to the key: the same text converts differently after a change of code
    // page.
    if (text != lastText || codePage != lastCodePage) {
        // Done before the keys are stored, so a converter that throws leaves the remembered text
        // and result matching.
        last = convert(text);
        lastText = text;
        lastCodePage = codePage;
    }
    return last;
}

std::u16string AnsiFieldToWide(const std::string& text) {
    return ConvertedField<std::u16string>(text, [](const std::string& t) { return AnsiToWide(t); });
}

std::string WideFieldToAnsi(const std::u16string& text) {
    return ConvertedField<std::string>(text, [](const std::u16string& t) { return WideToAnsi(t); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Field tables

TFieldTable::TFieldTable(const TFieldTable* base, std::vector<TFieldInfo> own) {
    // Base fields come first, so a field keeps its index in the tables of derived classes.
    if (base) m_fields = base->m_fields;
    for (auto& f : own) m_fields.push_back(std::move(f));
}

const TFieldInfo* TFieldTable::Find(std::u16string_view name) const {
    // The first match wins, so a base field hides a later one of the same name. The pointer leads
    // into the table and is good as long as the table is.
    for (const auto& f : m_fields)
        if (SameName(f.Name, name)) return &f;
    return nullptr;
}

const TFieldTable& TPublishedObject::Fields() const {
    // Shared by the classes that publish nothing, so callers always get a table they can walk.
    static const TFieldTable none(nullptr, {});
    return none;
}

std::string TPublishedObject::ClassName() const {
    // Demangled once per class and thread: a collection asks every record.
    thread_local std::unordered_map<std::type_index, std::string> known;
    // typeid of the dereferenced object gives its actual class, not the base class this method
    // belongs to.
    const std::type_index type(typeid(*this));
    if (const auto it = known.find(type); it != known.end()) return it->second;
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // When demangling fails, the raw name is used.
    std::string name = status == 0 && demangled ? demangled : mangled;
    // The demangler returns memory from malloc, which the caller must free; free accepts the null
    // of a failed call.
    std::free(demangled);
    auto colon = name.rfind("::");
    // Keeps what follows the last pair of colons: plx::TContentItem gives TContentItem.
    return known[type] = colon == std::string::npos ? name : name.substr(colon + 2);
}

Variant ReadField(const TPublishedObject& object, const TFieldInfo& field) {
    // The getter must return the alternative that field.Type names; std::get throws on any other.
    TFieldValue v = field.Get(object);
    switch (field.Type) {
        case TFieldType::Integer:
            return Variant(std::get<std::int32_t>(v));
        case TFieldType::Boolean:
            return Variant(std::get<bool>(v));
        case TFieldType::DateTime:
            return Variant(std::get<double>(v));
        case TFieldType::WideString:
            return Variant(std::move(std::get<std::u16string>(v)));
        case TFieldType::AnsiString:
            // Narrow fields leave as wide text, converted by the system code page, so the reader
            // sees one text type.
            return Variant(AnsiFieldToWide(std::get<std::string>(v)));
    }
    return Variant::Null();
}

// The value is converted before the setter is called, so a conversion that throws leaves the field
// as it was.
void WriteField(TPublishedObject& object, const TFieldInfo& field, const Variant& value) {
    switch (field.Type) {
        case TFieldType::Integer:
            field.Set(object, value.ToInt32());
            return;
        case TFieldType::Boolean:
            // Values of another type than VT_BOOL count as true when their integer is not zero.
            field.Set(object,
                      value.Type() == VT_BOOL ? value.ToBool() : value.ToInteger(0, 1) != 0);
            return;
        case TFieldType::DateTime:
            field.Set(object, value.ToDouble());
            return;
        case TFieldType::WideString:
            field.Set(object, value.ToText());
            return;
        case TFieldType::AnsiString:
            field.Set(object, WideFieldToAnsi(value.ToText()));
            return;
    }
}

Variant ReadProperty(const TPublishedObject& object, std::u16string_view name) {
    const TFieldInfo* f = object.Fields().Find(name);
    // An unknown name reads as Null.
    return f ? ReadField(object, *f) : Variant::Null();
}

void WriteProperty(TPublishedObject& object, std::u16string_view name, const Variant& value) {
    // An unknown name is ignored, so a caller may offer fields that this class does not have.
    if (const TFieldInfo* f = object.Fields().Find(name)) WriteField(object, *f, value);
}

// ---------------------------------------------------------------------------
// Items

const TFieldTable& TContentItem::ClassFields() {
    // Built at the first call and then shared. The casts inside are valid because the table is
    // meant for TContentItem and classes derived from it.
    static const TFieldTable table(
        nullptr, {{u"ContentType", TFieldType::AnsiString,
                   [](const TPublishedObject& o) {
                       return TFieldValue(static_cast<const TContentItem&>(o).GetContentType());
                   },
                   [](TPublishedObject& o, TFieldValue v) {
                       static_cast<TContentItem&>(o).SetContentType(std::get<std::string>(v));
                   }}});
    return table;
}

Variant TContentItem::GetValue(std::u16string_view name) const {
    return ReadProperty(*this, name);
}

void TContentItem::SetValue(std::u16string_view name, const Variant& value) {
    WriteProperty(*this, name, value);
}

std::string TContentItem::GetContentType() const {
    // By default the content type is the name of the actual class.
    return ClassName();
}

// The type follows from the class, so a written one is dropped; copying a record with a
// ContentType column leaves it unchanged here.
void TContentItem::SetContentType(const std::string&) {}

// ---------------------------------------------------------------------------
// TeContentCollection

void TeContentCollection::SetResult(const Variant& data) {
    // Adds to the records already present; nothing is cleared first.
    TransportToCollection(data, *this);
}

void TeContentCollection::BeginProcess() {
    // The flag changes before the handler runs, here and in EndProcess, so a handler sees the new
    // state. It is a plain flag, not a count, so the first EndProcess ends nested calls too.
    m_processing = true;
    if (OnBeginProcess) OnBeginProcess(*this);
}

void TeContentCollection::EndProcess() {
    m_processing = false;
    if (OnEndProcess) OnEndProcess(*this);
}

void TeContentCollection::Assign(TPublishedObject& source) {
    auto* from = dynamic_cast<TeContentCollection*>(&source);
    // A source that is no collection leaves this one untouched, since the test comes before Clear.
    if (!from) return;
    Clear();
    CopyRecords(*from, *this);
}

// ---------------------------------------------------------------------------
// TObjectCollection

TObjectCollection::TObjectCollection(TContentItemClass itemClass)
    : m_itemClass(std::move(itemClass)) {
    // Runs in the body, when m_itemClass is already set; GetFieldNames reads the fields from it.
    InitFieldNames();
}

TObjectCollection::~TObjectCollection() = default;

bool TObjectCollection::Eof() {
    // An index out of range counts as the end, also one left over from before Clear or Delete.
    return m_items.empty() || m_index < 0 || m_index >= Count();
}

// The collection owns the item and the caller gets a plain pointer, which stays good while the
// list grows and ends with Delete or Clear. The current position does not move.
TContentItem* TObjectCollection::Add() {
    auto item = m_itemClass.Create();
    item->m_collection = this;
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

void TObjectCollection::Append() {
    Add();
    // Makes the new item current, so the SetFieldValue calls that follow write to it.
    m_index = Count() - 1;
}

namespace {

// For each of target's fields, the source field of its name (the last of
// that name), or -1.
std::vector<int> FieldMap(TeContentCollection& source, TeContentCollection& target) {
    const TFieldNameList& from = source.FieldNames();
    const TFieldNameList& to = target.FieldNames();
    // Limited by both the name list and the field count; a negative count becomes 0 before the
    // cast, where it would turn into a huge number.
    const std::size_t count =
        std::min(to.size(), static_cast<std::size_t>(std::max(target.FieldCount(), 0)));
    // For source names A, B, a and target names a, C the map is 2, -1: the last match wins, and C
    // has no source and is left alone by the copy.
    std::vector<int> map(count, -1);
    for (std::size_t i = 0; i < count; ++i)
        for (int s = static_cast<int>(from.size()) - 1; s >= 0; --s)
            if (SameName(from[static_cast<std::size_t>(s)].Name, to[i].Name)) {
                map[i] = s;
                break;
            }
    return map;
}

}  // namespace

static const TFieldInfo& FieldOf(const TFieldHandle& handle) {
    // Handles of an array collection carry a column but no field, and are refused here.
    if (!handle.Field) throw ComError(E_INVALIDARG, u"Invalid field handle");
    return *handle.Field;
}

void TObjectCollection::AppendRecordsInParts(const Variant& data, PartRunner& parts) {
    // Data that is no array adds nothing.
    if (!data.IsArray()) return;
    TVariantCollection source(data, TVariantCollection::TView{});
    const std::size_t records = static_cast<std::size_t>(std::max(source.RecordCount(), 0));
    // A part smaller than this took longer to hand over than to run.
    constexpr std::size_t kPartRecords = 128;
    // 255 records give one part and are copied the plain way, 300 give two, and from 768 on there
    // are six.
    const std::size_t count = std::min(records / kPartRecords, std::size_t{6});
    if (count < 2) {
        CopyRecords(source, *this);
        return;
    }
    // The map and both name lists are made once and then just read by the parts.
    const std::vector<int> map = FieldMap(source, *this);
    const TFieldNameList& from = source.FieldNames();
    const TFieldNameList& to = FieldNames();
    // Sized in advance so that each part fills its own slots; no two parts touch the same element,
    // and the vector never grows meanwhile.
    std::vector<std::unique_ptr<TContentItem>> made(records);
    // Each part's first record whose value could not be set, and why.
    std::vector<std::size_t> failedAt(count, records);
    std::vector<std::exception_ptr> failure(count);
    std::vector<std::function<void()>> work;
    for (std::size_t k = 0; k < count; ++k) {
        // With 300 records and two parts the ranges are 0 to 149 and 150 to 299, so they neither
        // overlap nor leave gaps. The numbers that change with the loop are captured by value, the
        // rest by reference.
        work.emplace_back([&, k, first = records * k / count, end = records * (k + 1) / count] {
            // Each part needs its own reader because the current row is part of it. Handles taken
            // from source still fit, as they are column numbers of the same array.
            TVariantCollection rows(data, TVariantCollection::TView{});
            rows.First();
            // The cursor moves one row at a time, so a part first steps to its start.
            for (std::size_t r = 0; r < first; ++r) rows.Next();
            for (std::size_t r = first; r < end; ++r, rows.Next()) {
                made[r] = m_itemClass.Create();
                made[r]->m_collection = this;
                try {
                    for (std::size_t i = 0; i < map.size(); ++i)
                        if (map[i] >= 0)
                            WriteField(
                                *made[r], FieldOf(to[i].Handle),
                                rows.GetFieldValue(from[static_cast<std::size_t>(map[i])].Handle));
                    made[r]->FieldsRead();
                } catch (...) {
                    failedAt[k] = r;
                    // Kept instead of thrown, so that the caller can raise the failure of the
                    // earliest record, whichever part ran first.
                    failure[k] = std::current_exception();
                    return;
                }
            }
        });
    }
    // Must return after the work is finished: the tasks refer to locals of this function, and the
    // results are read right below.
    parts.Run(work);
    std::size_t stop = records;
    std::exception_ptr why;
    // Parts cover ascending ranges, so the first part with a failure holds the earliest failing
    // record; later failures are dropped.
    for (std::size_t k = 0; k < count && !why; ++k)
        if (failure[k]) {
            stop = failedAt[k];
            why = failure[k];
        }
    // Room for the records up to and including the failing one, or for all of them when none
    // failed.
    m_items.reserve(m_items.size() + std::min(records, stop + 1));
    for (std::size_t r = 0; r < records; ++r) {
        m_items.push_back(std::move(made[r]));
        // Set for each record so that Post finds it current, as after Append.
        m_index = Count() - 1;
        // The failing record is added but not posted, and later ones are discarded. That is the
        // state CopyRecords leaves when SetFieldValue throws.
        if (r == stop) std::rethrow_exception(why);
        Post();
    }
}

// Throws DISP_E_BADINDEX for an index out of range, so the result need not be tested for null.
TContentItem* TObjectCollection::Item(int i) const {
    if (i < 0 || i >= Count())
        throw ComError(DISP_E_BADINDEX, FormatW(u"List index out of bounds (%d)", i));
    return m_items[static_cast<std::size_t>(i)].get();
}

void TObjectCollection::Delete(int i) {
    Item(i);  // range check
    // The current index stays, so deleting the current item makes the next one current, or reaches
    // the end after the last.
    m_items.erase(m_items.begin() + i);
}

TContentItem* TObjectCollection::CurrentItem() {
    // Throws when there is no current record, which also guards the field methods below.
    return Item(m_index);
}

Variant TObjectCollection::GetFieldValue(const TFieldHandle& handle) {
    return ReadField(*CurrentItem(), FieldOf(handle));
}

void TObjectCollection::SetFieldValue(const TFieldHandle& handle, const Variant& value) {
    WriteField(*CurrentItem(), FieldOf(handle), value);
}

Variant TObjectCollection::GetValue(std::u16string_view name) {
    return CurrentItem()->GetValue(name);
}

void TObjectCollection::SetValue(std::u16string_view name, const Variant& value) {
    CurrentItem()->SetValue(name, value);
}

void TObjectCollection::Clear() {
    // Destroys the items, so pointers from Add or Item end here. The index is kept, and Eof is
    // true because the list is empty.
    m_items.clear();
}

void TObjectCollection::GetFieldNames(TFieldNameList& list) {
    const TFieldTable& fields = m_itemClass.Fields();
    // The handle carries a pointer into the class's field table, so reading by handle needs no
    // search by name.
    for (int i = 0; i < fields.Count(); ++i) list.push_back({fields[i].Name, {&fields[i], i}});
}

int TObjectCollection::FieldCount() {
    return m_itemClass.Fields().Count();
}

// ---------------------------------------------------------------------------
// TVariantCollection

static const VariantArray& TwoDimensional(const Variant& data) {
    const VariantArray& a = data.Array();
    // Checked before use because the code below addresses cells by row and column.
    if (a.Dims() != 2)
        throw VariantBoundsError(
            FormatW(u"A transport array has two dimensions, not %d", a.Dims()));
    return a;
}

// Reads its own copy, so data may change or go away afterwards. m_data refers to m_copy, which
// therefore has to be initialized first.
TVariantCollection::TVariantCollection(const Variant& data)
    : m_copy(TwoDimensional(data)), m_data(m_copy) {
    InitFieldNames();
}

// Reads the caller's array in place, so data must outlive the collection and stay unchanged.
TVariantCollection::TVariantCollection(const Variant& data, TView) : m_data(TwoDimensional(data)) {
    InitFieldNames();
}

int TVariantCollection::RecordCount() {
    // Row 0 holds the names, so the upper bound is the count: rows 0 to 3 mean three records.
    return m_data.UBound(1);
}

bool TVariantCollection::Eof() {
    // The last record sits in row RecordCount, hence greater than and not equal.
    return RecordCount() <= 0 || m_row < 0 || m_row > RecordCount();
}

Variant TVariantCollection::GetFieldValue(const TFieldHandle& handle) {
    return m_data.At(m_row, handle.Column);
}

Variant TVariantCollection::GetValue(std::u16string_view name) {
    const TFieldNameList& names = FieldNames();
    // Searched from the end so that the last of several equal names wins, as in FieldMap.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (SameName(it->Name, name)) return GetFieldValue(it->Handle);
    // A missing name gives a default Variant, where ReadProperty gives Null.
    return Variant();
}

void TVariantCollection::GetFieldNames(TFieldNameList& list) {
    // Follows the array's own column bounds instead of assuming 0, and keeps the real column
    // number in the handle.
    for (std::int32_t c = m_data.LBound(2); c <= m_data.UBound(2); ++c)
        list.push_back({m_data.At(0, c).ToText(), {nullptr, c}});
}

int TVariantCollection::FieldCount() {
    return static_cast<int>(VariantArray::Bounds{m_data.LBound(2), m_data.UBound(2)}.Count());
}

// ---------------------------------------------------------------------------
// Conversions

void CollectionToTransport(TeContentCollection& collection, Variant& data) {
    VariantArray a = TransportArrayFor(collection, collection.RecordCount());
    CollectionRowsToTransport(collection, a, 1);
    // Assigned last, so an exception on the way leaves data as it was.
    data = Variant(std::move(a));
}

VariantArray TransportArrayFor(TeContentCollection& collection, std::int32_t rows) {
    const std::int32_t c = collection.FieldCount();
    const TFieldNameList& names = collection.FieldNames();
    // Two rows and three fields give rows 0 to 2 and columns 0 to 2, the extra row being for the
    // names.
    VariantArray a(0, rows, 0, c - 1);
    for (std::int32_t j = 0; j < c; ++j)
        a(0, j) = Variant(names.at(static_cast<std::size_t>(j)).Name);
    return a;
}

// Fills rows from firstRow on and leaves the name row alone, so one array can take several
// collections in turn. It must have a row for each record and the same columns.
void CollectionRowsToTransport(TeContentCollection& collection, VariantArray& into,
                               std::int32_t firstRow) {
    const std::int32_t c = collection.FieldCount();
    const TFieldNameList& names = collection.FieldNames();
    // Moves the collection's cursor, which ends up past the last record.
    collection.First();
    for (std::int32_t r = firstRow; !collection.Eof(); ++r) {
        for (std::int32_t j = 0; j < c; ++j)
            into(r, j) = collection.GetFieldValue(names[static_cast<std::size_t>(j)].Handle);
        collection.Next();
    }
}

void ObjectToTransport(const TPublishedObject& object, Variant& data) {
    const TFieldTable& fields = object.Fields();
    // One object becomes an array of two rows, names above values.
    VariantArray a(0, 1, 0, fields.Count() - 1);
    for (int j = 0; j < fields.Count(); ++j) {
        a(0, j) = Variant(fields[j].Name);
        a(1, j) = ReadField(object, fields[j]);
    }
    data = Variant(std::move(a));
}

// Sends just the current record, without moving the cursor, so the collection must stand on one.
// Values are read by name, not by handle.
void RecordToTransport(TeContentCollection& collection, Variant& data) {
    const TFieldNameList& names = collection.FieldNames();
    const auto c = static_cast<std::int32_t>(names.size());
    VariantArray a(0, 1, 0, c - 1);
    for (std::int32_t j = 0; j < c; ++j) {
        const auto& name = names[static_cast<std::size_t>(j)].Name;
        a(0, j) = Variant(name);
        a(1, j) = collection.GetValue(name);
    }
    data = Variant(std::move(a));
}

void ToTransport(TPublishedObject& object, Variant& data) {
    // A collection is sent as its records; the fields it publishes about itself are not included.
    if (auto* collection = dynamic_cast<TeContentCollection*>(&object))
        CollectionToTransport(*collection, data);
    else
        ObjectToTransport(object, data);
}

Variant ToTransport(TPublishedObject& object) {
    Variant v;
    ToTransport(object, v);
    return v;
}

// Returns the result instead of filling an argument, like the two short forms below.
Variant CollectionToTransport(TeContentCollection& collection) {
    Variant v;
    CollectionToTransport(collection, v);
    return v;
}

Variant ObjectToTransport(const TPublishedObject& object) {
    Variant v;
    ObjectToTransport(object, v);
    return v;
}

Variant RecordToTransport(TeContentCollection& collection) {
    Variant v;
    RecordToTransport(collection, v);
    return v;
}

void TransportToCollection(const Variant& data, TeContentCollection& collection) {
    // Data that is no array leaves the collection unchanged; otherwise the records are added
    // behind those already there.
    if (!data.IsArray()) return;
    // A receive's array is thousands of rows: read, not copied.
    TVariantCollection source(data, TVariantCollection::TView{});
    CopyRecords(source, collection);
}

void CopyRecords(TeContentCollection& source, TeContentCollection& target) {
    source.First();
    const TFieldNameList& from = source.FieldNames();
    const TFieldNameList& to = target.FieldNames();
    // The names are matched once before the loop, so the cost per record is just reading and
    // writing the mapped fields.
    const std::vector<int> map = FieldMap(source, target);
    const std::size_t count = map.size();
    while (!source.Eof()) {
        // Makes the new record current for the writes below. If one of them throws, the record
        // stays in the target, filled in part and not posted.
        target.Append();
        for (std::size_t i = 0; i < count; ++i)
            if (map[i] >= 0)
                target.SetFieldValue(
                    to[i].Handle,
                    source.GetFieldValue(from[static_cast<std::size_t>(map[i])].Handle));
        // Comes after the last field, when the record is complete; fields without a source keep
        // the value they were created with.
        target.Post();
        source.Next();
    }
}

}  // namespace plx
