// File version records. Each deliverable embeds one marked record in its
// binary (PLX_EMBED_FILE_VERSION in exactly one of its sources); a reader
// finds it in any file's bytes, as version resources were read from a file.
#pragma once

#include <cstdint>
#include <string>

namespace plx {

struct FileVersionInfo {
    std::uint32_t fileVersionMS = 0;  // major << 16 | minor
    std::uint32_t fileVersionLS = 0;  // build << 16 | revision
    std::u16string fileVersion;       // the "FileVersion" text, "2.5.0.121"
    std::u16string productName;
    unsigned major() const { return fileVersionMS >> 16; }
    unsigned minor() const { return fileVersionMS & 0xFFFF; }
    unsigned build() const { return fileVersionLS >> 16; }
    unsigned revision() const { return fileVersionLS & 0xFFFF; }
};

// The record as it lies in the binary. Plain data, little-endian.
struct EmbeddedVersionRecord {
    char magic[16];
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
    char16_t fileVersion[32];
    char16_t productName[48];
    std::uint32_t check;  // fileVersionMS ^ fileVersionLS ^ 0x56455253
};

// False when the file cannot be read or holds no valid record.
bool ReadFileVersion(const std::string& path, FileVersionInfo& out);

// The path of the loaded module (executable or shared library) that holds
// address; empty when unknown. The folder of a module is where its files live.
std::string ModulePathOf(const void* address);
std::string ModuleFolderOf(const void* address);  // without trailing "/"

}  // namespace plx

#define PLX_VERSION_TEXT2(a, b, c, d) u## #a "." #b "." #c "." #d
#define PLX_VERSION_TEXT(a, b, c, d) PLX_VERSION_TEXT2(a, b, c, d)

// Places the record in the binary even when nothing refers to it.
#define PLX_EMBED_FILE_VERSION(MAJOR, MINOR, BUILD, REV, PRODUCT)                          \
    namespace {                                                                            \
    [[gnu::used]] const ::plx::EmbeddedVersionRecord kPlxFileVersionRecord = {             \
        {'P', 'L', 'X', '-', 'V', 'E', 'R', 'S', 'I', 'O', 'N', '-', 'R', 'E', 'C', '\0'}, \
        (MAJOR << 16) | MINOR,                                                             \
        (BUILD << 16) | REV,                                                               \
        PLX_VERSION_TEXT(MAJOR, MINOR, BUILD, REV),                                        \
        PRODUCT,                                                                           \
        static_cast<std::uint32_t>(((MAJOR << 16) | MINOR) ^ ((BUILD << 16) | REV) ^       \
                                   0x56455253u)};                                          \
    }
