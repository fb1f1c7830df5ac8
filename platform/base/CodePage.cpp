/*
 * Converts between UTF-16 text and bytes in the process's system code page, using iconv. The code
 * page name is shared state behind one mutex, filled on first use and replaceable at run time.
 * Both conversions copy the name under the lock and work outside it: they try a shortcut for pure
 * ASCII, then open a converter of their own, and fall back to keeping only ASCII if iconv does not
 * know the name. Neither reports an error; what cannot be converted becomes a replacement
 * character.
 */
#include "CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "WideText.h"

namespace plx {

namespace {

std::mutex g_lock;
// Empty means not chosen yet, so setting an empty name makes the next use read the environment
// again.
std::string g_codePage;

// Caller holds g_lock. The mutex is not recursive, so locking it here as well would deadlock.
std::string CodePageLocked() {
    if (g_codePage.empty()) {
        const char* env = std::getenv("PLX_CODEPAGE");
        // A variable that is set but empty counts as unset.
        g_codePage = env && *env ? env : "WINDOWS-1252";
    }
    return g_codePage;
}

struct Iconv {
    iconv_t cd;
    Iconv(const std::string& to, const std::string& from)
        : cd(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    // iconv_open reports failure as (iconv_t)-1, not as null.
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// Code pages that keep ASCII as it is (not every one does: Shift_JIS has
// the yen sign at 0x5C).
bool KeepsAscii(const std::string& cp) {
    std::string up;
    for (char c : cp) up.push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
    for (const char* prefix : {"WINDOWS-125", "CP125", "ISO-8859-", "UTF-8"})
        if (up.rfind(prefix, 0) == 0) return true;
    // Answering false for a page that does keep ASCII costs only the shortcut; the text then goes
    // through iconv.
    return false;
}

}  // namespace

const std::string& SystemCodePage() {
    // The reference returned is to this thread's own copy, so a change made by another thread
    // cannot alter it while it is read. It is refreshed by this thread's next call.
    static thread_local std::string copy;
    std::lock_guard<std::mutex> g(g_lock);
    copy = CodePageLocked();
    return copy;
}

// The name is not checked here. Conversions already under way have copied the old name and finish
// with it.
void SetSystemCodePage(const std::string& iconvName) {
    std::lock_guard<std::mutex> g(g_lock);
    g_codePage = iconvName;
}

std::string WideToAnsi(std::u16string_view text, bool* lossy) {
    if (lossy) *lossy = false;
    std::string cp;
    {
        std::lock_guard<std::mutex> g(g_lock);
        cp = CodePageLocked();
    }
    // Plain ASCII needs no converter (opening one costs more than the text).
    std::string out;
    if (KeepsAscii(cp)) {
        bool ascii = true;
        for (char16_t c : text) ascii = ascii && c < 0x80;
        if (ascii) return std::string(text.begin(), text.end());
    }
    // Naming the byte order keeps iconv from looking for or writing a byte order mark.
    Iconv conv(cp, "UTF-16LE");
    if (!conv.ok()) {
        // Unknown code page: keep ASCII, replace the rest.
        for (char16_t c : text) {
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
            if (c >= 0x80 && lossy) *lossy = true;
        }
        return out;
    }
    // One character (one or two code units) at a time, so an unmappable one
    // becomes '?' and the rest still converts.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t units = 1;
        // A high surrogate takes the next unit with it: U+1F600 is D83D DE00 and becomes one '?'
        // in WINDOWS-1252, not two. At the end of the text it goes in alone and fails.
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) units = 2;
        char16_t in[2] = {text[i], units == 2 ? text[i + 1] : u'\0'};
        char* inp = reinterpret_cast<char*>(in);
        std::size_t inLeft = units * 2;
        char buf[16];
        char* outp = buf;
        std::size_t outLeft = sizeof buf;
        if (iconv(conv.cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) {
            out.push_back('?');
            if (lossy) *lossy = true;
            // Puts the converter back in its initial state, so the failed character does not
            // affect the next.
            iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            out.append(buf, outp);
        }
        i += units;
    }
    return out;
}

std::u16string AnsiToWide(std::string_view text) {
    std::string cp;
    {
        std::lock_guard<std::mutex> g(g_lock);
        cp = CodePageLocked();
    }
    // As WideToAnsi: ASCII in a code page that keeps it needs no converter.
    if (KeepsAscii(cp)) {
        bool ascii = true;
        for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) return std::u16string(text.begin(), text.end());
    }
    Iconv conv("UTF-16LE", cp);
    std::u16string out;
    if (!conv.ok()) {
        // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and
        // pass the test for ASCII.
        for (unsigned char c : text) out.push_back(c < 0x80 ? c : u'\uFFFD');
        return out;
    }
    char* inp = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        char16_t buf[256];
        char* outp = reinterpret_cast<char*>(buf);
        std::size_t outLeft = sizeof buf;
        std::size_t r = iconv(conv.cd, &inp, &inLeft, &outp, &outLeft);
        // Appended before the error is looked at, because iconv has already converted the valid
        // bytes ahead of a bad one.
        out.append(buf, reinterpret_cast<char16_t*>(outp));
        // E2BIG only means buf is full, and the next round goes on where iconv stopped. Other
        // errors replace one byte and skip it: in UTF-8, 61 FF 62 gives 'a', U+FFFD, 'b'. A
        // sequence cut off at the end also comes here, so the loop always ends.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out.push_back(u'\uFFFD');
            ++inp;
            --inLeft;
            iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

}  // namespace plx
