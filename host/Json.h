// A minimal JSON writer for mailhost dump --json: one document, built by
// appending values in order. Text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mailhost {

// Writes JSON text straight into one string as the calls arrive, without a tree or a check of the
// nesting: the caller pairs each Begin with its End and gives each Key one value. Keys and values
// pass Separate first, which decides on the comma from two flags, so no stack of open containers
// is needed.
class Json {
public:
    Json& BeginObject() { return Open('{'); }
    Json& EndObject() { return Close('}'); }
    Json& BeginArray() { return Open('['); }
    Json& EndArray() { return Close(']'); }
    Json& Key(std::string_view key) {
        Separate();
        Quote(key);
        m_out += ':';
        m_afterKey = true;
        return *this;
    }
    Json& String(std::string_view value) {
        Separate();
        Quote(value);
        return *this;
    }
    Json& Number(std::int64_t value) { return Raw(std::to_string(value)); }
    Json& Bool(bool value) { return Raw(value ? "true" : "false"); }
    Json& Null() { return Raw("null"); }
    const std::string& str() const { return m_out; }

private:
    Json& Raw(const std::string& text) {
        Separate();
        m_out += text;
        return *this;
    }
    Json& Open(char c) {
        Separate();
        m_out += c;
        m_first = true;
        return *this;
    }
    Json& Close(char c) {
        m_out += c;
        // The closed container is itself a value of its parent, so a following sibling gets a
        // comma even if the container was empty.
        m_first = false;
        return *this;
    }
    // Key a, Number 1, Key b inside an object: the first key follows '{' and gets no comma, the 1
    // only clears m_afterKey, and the second key gets the comma.
    void Separate() {
        if (m_afterKey) {
            m_afterKey = false;
        } else if (!m_first && !m_out.empty()) {
            m_out += ',';
        }
        m_first = false;
    }
    void Quote(std::string_view s) {
        m_out += '"';
        // Unsigned, because a UTF-8 byte from 0x80 up would be negative as a signed char and be
        // taken for a control character below.
        for (unsigned char c : s) {
            switch (c) {
                case '"':
                    m_out += "\\\"";
                    break;
                case '\\':
                    m_out += "\\\\";
                    break;
                case '\n':
                    m_out += "\\n";
                    break;
                case '\r':
                    m_out += "\\r";
                    break;
                case '\t':
                    m_out += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        static const char hex[] = "0123456789abcdef";
                        m_out += "\\u00";
                        m_out += hex[c >> 4];
                        m_out += hex[c & 15];
                    } else {
                        m_out += static_cast<char>(c);
                    }
            }
        }
        m_out += '"';
    }

    std::string m_out;
    bool m_first = true;
    bool m_afterKey = false;
};

}  // namespace mailhost
