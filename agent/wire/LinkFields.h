// The three field encodings of the device link and their readers.
//
// Every field has an even length, so fields stay 2-byte aligned relative to
// the start of the block that holds them:
//   text integer  signed decimal ASCII ("-" for negatives, no "+", no leading
//                 zeros), one NUL, and a second NUL when the digit string
//                 (sign included) has an even number of characters;
//   byte block    a text integer count C, C raw bytes, one NUL pad when C is odd;
//   fixed block   a byte block whose reader has a D-byte destination;
//   wide string   UTF-16LE code units, then one 16-bit zero; no length prefix.
//
// Readers take a block start, its length and a cursor into it. They never
// look at a byte at or past block + length: a field that would run past the
// end reads as 0 or empty and leaves the cursor at the end; a fixed block
// fills only the bytes present. A missing trailing pad byte is not an error.
// All functions are pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"

namespace plx::devlink {

using ByteBuffer = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

void WriteTextInt(ByteBuffer& out, std::int32_t value);
void WriteByteBlock(ByteBuffer& out, const void* data, std::size_t count);
inline void WriteByteBlock(ByteBuffer& out, ByteView bytes) {
    WriteByteBlock(out, bytes.data(), bytes.size());
}
// A fixed block travels as a byte block of its whole destination size.
inline void WriteFixedBlock(ByteBuffer& out, const void* data, std::size_t count) {
    WriteByteBlock(out, data, count);
}
// Up to its first U+0000 (the field's terminator), then the terminator.
void WriteWideString(ByteBuffer& out, std::u16string_view text);

std::int32_t ReadTextInt(const std::uint8_t* block, std::size_t length, std::size_t& cursor);
ByteBuffer ReadByteBlock(const std::uint8_t* block, std::size_t length, std::size_t& cursor);
// The same bytes in place, valid as long as the block is.
ByteView ReadByteBlockView(const std::uint8_t* block, std::size_t length, std::size_t& cursor);
// Copies min(C, D, bytes present) bytes; the rest of dest is left as it was.
// Returns the number of bytes copied.
std::size_t ReadFixedBlock(const std::uint8_t* block, std::size_t length, std::size_t& cursor,
                           void* dest, std::size_t destSize);
std::u16string ReadWideString(const std::uint8_t* block, std::size_t length, std::size_t& cursor);
// The same into text, whose room is kept: a reader of many records reads each
// into the same strings.
void ReadWideStringInto(const std::uint8_t* block, std::size_t length, std::size_t& cursor,
                        std::u16string& text);

// A cursor over one block, for readers of records and payloads.
class FieldReader {
public:
    explicit FieldReader(ByteView block) : m_block(block) {}
    FieldReader(const std::uint8_t* block, std::size_t length) : m_block(block, length) {}

    std::int32_t TextInt() { return ReadTextInt(m_block.data(), m_block.size(), m_cursor); }
    ByteBuffer ByteBlock() { return ReadByteBlock(m_block.data(), m_block.size(), m_cursor); }
    std::size_t FixedBlock(void* dest, std::size_t destSize) {
        return ReadFixedBlock(m_block.data(), m_block.size(), m_cursor, dest, destSize);
    }
    std::u16string WideString() { return ReadWideString(m_block.data(), m_block.size(), m_cursor); }
    void WideStringInto(std::u16string& text) {
        ReadWideStringInto(m_block.data(), m_block.size(), m_cursor, text);
    }
    ByteView ByteBlockView() { return ReadByteBlockView(m_block.data(), m_block.size(), m_cursor); }

    std::size_t Cursor() const { return m_cursor; }
    bool AtEnd() const { return m_cursor >= m_block.size(); }

private:
    ByteView m_block;
    std::size_t m_cursor = 0;
};

// Each record and payload states its field order once, in a VisitFields
// template of the form
//     template <class Self, class Fields>
//     static void VisitFields(Self& self, Fields& f) { f.TextInt(self.folder); ... }
// which writes with a FieldWriter (Self const) and reads with a FieldLoader.
class FieldWriter {
public:
    explicit FieldWriter(ByteBuffer& out) : m_out(out) {}
    void TextInt(std::int32_t value) { WriteTextInt(m_out, value); }
    // A text integer that is a boolean: 0 or 1 on the wire.
    void Flag(std::int32_t value) { WriteTextInt(m_out, value != 0 ? 1 : 0); }
    // A trailing field that older peers leave out; written always.
    void OptionalTextInt(std::int32_t value) { WriteTextInt(m_out, value); }
    void WideString(std::u16string_view text) { WriteWideString(m_out, text); }
    void ByteBlock(const ByteBuffer& bytes) { WriteByteBlock(m_out, bytes); }
    template <std::size_t N>
    void FixedBlock(const std::array<std::uint8_t, N>& bytes) {
        WriteFixedBlock(m_out, bytes.data(), N);
    }
    void Time(const plx::SystemTime& time) { FixedBlock(plx::EncodeSystemTime(time)); }
    // A fixed sub-record (Record::kBytes, Encode, Decode).
    template <class Record>
    void SubRecord(const Record& record) {
        FixedBlock(record.Encode());
    }

private:
    ByteBuffer& m_out;
};

class FieldLoader {
public:
    explicit FieldLoader(FieldReader& reader) : m_reader(reader) {}
    void TextInt(std::int32_t& value) { value = m_reader.TextInt(); }
    // Whatever is not 0 reads as 1.
    void Flag(std::int32_t& value) { value = m_reader.TextInt() != 0 ? 1 : 0; }
    // 0 when the block ends before it.
    void OptionalTextInt(std::int32_t& value) { value = m_reader.AtEnd() ? 0 : m_reader.TextInt(); }
    // Into the record's own room: one record may take many in turn.
    void WideString(std::u16string& text) { m_reader.WideStringInto(text); }
    void ByteBlock(ByteBuffer& bytes) {
        const ByteView view = m_reader.ByteBlockView();
        bytes.assign(view.begin(), view.end());
    }
    // What a short block leaves out reads as zero.
    template <std::size_t N>
    void FixedBlock(std::array<std::uint8_t, N>& bytes) {
        bytes.fill(0);
        m_reader.FixedBlock(bytes.data(), N);
    }
    void Time(plx::SystemTime& time) {
        std::array<std::uint8_t, plx::kSystemTimeBytes> bytes;
        FixedBlock(bytes);
        time = plx::DecodeSystemTime(bytes.data());
    }
    template <class Record>
    void SubRecord(Record& record) {
        std::array<std::uint8_t, Record::kBytes> bytes;
        FixedBlock(bytes);
        record = Record::Decode(bytes.data());
    }

private:
    FieldReader& m_reader;
};

// A payload that is one record: written and read through its VisitFields.
template <class Record>
void WriteFields(const Record& record, ByteBuffer& out) {
    FieldWriter fields(out);
    Record::VisitFields(record, fields);
}
template <class Record>
void ReadFields(Record& record, FieldReader& reader) {
    FieldLoader fields(reader);
    Record::VisitFields(record, fields);
}
template <class Record>
Record ReadPayloadFields(ByteView payload) {
    FieldReader reader(payload);
    Record record;
    ReadFields(record, reader);
    return record;
}

}  // namespace plx::devlink
