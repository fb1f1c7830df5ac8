/*
 * Checks that a version record embedded in a binary can be read back through the binary's own
 * path, and that a file with a damaged record, or no file at all, gives false.
 */
#include "FileVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

PLX_EMBED_FILE_VERSION(2, 5, 0, 121, u"Test product")

namespace {

// Only its address matters: it lies in this test binary, so a module lookup by that address leads
// to the file carrying the record embedded above.
int g_anchor;

}  // namespace

TEST(FileVersion, ReaderFindsTheRecordInItsOwnBinary) {
    const auto self = plx::ModulePathOf(&g_anchor);
    ASSERT_FALSE(self.empty());
    plx::FileVersionInfo info;
    ASSERT_TRUE(plx::ReadFileVersion(self, info));
    EXPECT_EQ(info.major(), 2u);
    EXPECT_EQ(info.minor(), 5u);
    EXPECT_EQ(info.build(), 0u);
    EXPECT_EQ(info.revision(), 121u);
    // Two 16-bit halves per word: 2 << 16 | 5 here, then 0 << 16 | 121 = 0x79.
    EXPECT_EQ(info.fileVersionMS, 0x00020005u);
    EXPECT_EQ(info.fileVersionLS, 0x00000079u);
    EXPECT_EQ(info.fileVersion, u"2.5.0.121");
    EXPECT_EQ(info.productName, u"Test product");
}

TEST(FileVersion, FilesWithoutAValidRecord) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("plx-fv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "plain.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "PLX-VERSION-REC" << '\0' << "truncated";
    }
    plx::FileVersionInfo info;
    EXPECT_FALSE(plx::ReadFileVersion(path, info));
    EXPECT_FALSE(plx::ReadFileVersion((dir / "missing").string(), info));
    std::filesystem::remove_all(dir);
    EXPECT_EQ(plx::ModuleFolderOf(&g_anchor), PLX_TEST_DIR);
}
