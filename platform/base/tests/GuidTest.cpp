/*
 * Pins the text and byte forms of a GUID. Parsing takes braced or plain text, either case, narrow
 * or UTF-16; formatting gives upper-case braced or lower-case plain text.
 */
#include "Guid.h"

#include <gtest/gtest.h>

using namespace plx;

TEST(Guid, ParseAndFormatBothForms) {
    constexpr GUID g = MakeGuid("6b29fc40-ca47-1067-b31d-00dd010662da");
    EXPECT_EQ(GuidToRegistryString(g), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    EXPECT_EQ(GuidToPlainString(g), "6b29fc40-ca47-1067-b31d-00dd010662da");
    GUID parsed;
    ASSERT_TRUE(GuidFromString(std::string_view("{6B29FC40-CA47-1067-B31D-00DD010662DA}"), parsed));
    EXPECT_EQ(parsed, g);
    ASSERT_TRUE(GuidFromString(u"6b29fc40-ca47-1067-b31d-00dd010662da", parsed));
    EXPECT_EQ(parsed, g);
}

TEST(Guid, RejectsMalformedText) {
    GUID g;
    // The last entry only moves a hyphen by two digits, so its length is right and the layout
    // alone must reject it.
    for (const char* bad :
         {"", "{6B29FC40-CA47-1067-B31D-00DD010662DA", "6B29FC40CA471067B31D00DD010662DA",
          "6B29FC40-CA47-1067-B31D-00DD010662DX", "{6B29FC40-CA47-1067-B31D00-DD010662DA}"})
        EXPECT_FALSE(GuidFromString(std::string_view(bad), g)) << bad;
}

TEST(Guid, BytesAreLittleEndianFields) {
    const std::uint8_t zero[16] = {};
    EXPECT_EQ(GuidToPlainString(GuidFromBytes(zero)), "00000000-0000-0000-0000-000000000000");
    // The first three fields are stored low byte first, so 40 FC 29 6B reads as 6b29fc40; the last
    // eight bytes keep text order.
    const std::uint8_t b[16] = {0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10,
                                0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
    EXPECT_EQ(GuidFromBytes(b), MakeGuid("6b29fc40-ca47-1067-b31d-00dd010662da"));
}
