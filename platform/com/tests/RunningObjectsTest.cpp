/*
 * Checks the table that makes live objects available by class id. Registering an object stores a
 * reference and gives a cookie, lookup returns an object for the class, and revoking the cookie
 * drops the reference. The probes set a flag when destroyed, which shows at each step whether the
 * table or a local pointer still keeps them alive.
 */
#include "RunningObjects.h"

#include <gtest/gtest.h>

using namespace plx;

namespace {

struct IProbe : IUnknown {
    static constexpr IID kIid = MakeGuid("6f0c6a80-2222-4b3c-8d4e-000000000001");
    virtual int Id() = 0;
};

class Probe final : public ComObject<IProbe> {
public:
    // The flag is held by reference and written in the destructor, so it must outlive the last
    // reference to the probe.
    Probe(int id, bool& destroyed) : m_id(id), m_destroyed(destroyed) {}
    ~Probe() override { m_destroyed = true; }
    int Id() override { return m_id; }

private:
    int m_id;
    bool& m_destroyed;
};

constexpr CLSID kClassA = MakeGuid("6f0c6a80-2222-4b3c-8d4e-0000000000aa");
constexpr CLSID kClassB = MakeGuid("6f0c6a80-2222-4b3c-8d4e-0000000000bb");

// The object must implement IProbe, since the queried pointer is used at once.
int IdOf(const ComPtr<IUnknown>& u) {
    return u.As<IProbe>()->Id();
}

TEST(RunningObjectsTest, RegisterGetRevoke) {
    bool firstGone = false, secondGone = false;
    std::uint32_t first = 0, second = 0;
    {
        auto a = MakeComObject<Probe>(1, firstGone);
        auto b = MakeComObject<Probe>(2, secondGone);
        ASSERT_EQ(RegisterActiveObject(a.Get(), kClassA, first), S_OK);
        ASSERT_EQ(RegisterActiveObject(b.Get(), kClassA, second), S_OK);
        EXPECT_NE(first, 0u);
        EXPECT_NE(first, second);
    }
    // The table holds its own references.
    EXPECT_FALSE(firstGone);

    ComPtr<IUnknown> found;
    ASSERT_EQ(GetActiveObject(kClassA, found), S_OK);
    EXPECT_EQ(IdOf(found), 1);  // the earliest registration wins
    EXPECT_EQ(GetActiveObject(kClassB, found), MK_E_UNAVAILABLE);
    EXPECT_FALSE(found);

    // The failed lookup above emptied found, so the table holds the last reference to the first
    // probe and revoking destroys it at once.
    EXPECT_EQ(RevokeActiveObject(first), S_OK);
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(RevokeActiveObject(first), E_INVALIDARG);
    ASSERT_EQ(GetActiveObject(kClassA, found), S_OK);
    EXPECT_EQ(IdOf(found), 2);

    EXPECT_EQ(RevokeActiveObject(second), S_OK);
    EXPECT_FALSE(secondGone);  // still held by found
    found.Reset();
    EXPECT_TRUE(secondGone);
    EXPECT_EQ(GetActiveObject(kClassA, found), MK_E_UNAVAILABLE);

    // Starts non-zero to show that a refused registration sets the cookie to 0.
    std::uint32_t cookie = 1;
    EXPECT_EQ(RegisterActiveObject(nullptr, kClassA, cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
}

}  // namespace
