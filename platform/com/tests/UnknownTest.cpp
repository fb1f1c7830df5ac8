/*
 * Checks counted pointers, interface queries and the translation between exceptions and results.
 * ComBoundary turns whatever its body throws into a failing HRESULT plus error information, and
 * CheckHr turns that pair back into a ComError. The error information is kept per thread and is
 * gone once it has been read, so the order of setting and reading matters throughout.
 */
#include "Unknown.h"

#include <gtest/gtest.h>

#include <thread>

using namespace plx;

namespace {

struct IFirst : IUnknown {
    static constexpr IID kIid = MakeGuid("0e3b0a51-1111-4a2b-9c3d-000000000001");
    virtual int First() = 0;
};
struct ISecond : IUnknown {
    static constexpr IID kIid = MakeGuid("0e3b0a51-1111-4a2b-9c3d-000000000002");
    virtual int Second() = 0;
};
struct IOther : IUnknown {
    static constexpr IID kIid = MakeGuid("0e3b0a51-1111-4a2b-9c3d-000000000003");
};

// Counts its own destruction so that reference leaks and double releases show.
class Both final : public ComObject<IFirst, ISecond> {
public:
    explicit Both(int& destroyed) : m_destroyed(destroyed) {}
    ~Both() override { ++m_destroyed; }
    int First() override { return 1; }
    int Second() override { return 2; }

private:
    int& m_destroyed;
};

TEST(UnknownTest, ComPtrCountsReferences) {
    int destroyed = 0;
    {
        ComPtr<Both> a = MakeComObject<Both>(destroyed);
        // Building from a raw pointer adds a reference, so the object survives the reset of a
        // below.
        ComPtr<IFirst> first(a.Get());
        ComPtr<IFirst> copy = first;
        // A move hands the reference over and leaves the source null. Once a and first are given
        // up too, moved holds the only reference.
        ComPtr<IFirst> moved = std::move(copy);
        EXPECT_FALSE(copy);
        a.Reset();
        first = nullptr;
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(moved->First(), 1);

        // Detach gives up the pointer without releasing it, so the reference now belongs to raw.
        // Wrapping it in the ordinary way would add a second one and the object would never be
        // destroyed.
        IFirst* raw = moved.Detach();
        ComPtr<IFirst> attached = ComPtr<IFirst>::Attach(raw);  // takes over, no AddRef
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(UnknownTest, QueryInterfaceAnswersListedInterfacesOnly) {
    int destroyed = 0;
    {
        // The temporary pointer from MakeComObject goes away at the end of this statement; the
        // reference taken by first keeps the object alive.
        ComPtr<IFirst> first(MakeComObject<Both>(destroyed).Get());
        ComPtr<ISecond> second;
        ASSERT_EQ(first.As(second), S_OK);
        EXPECT_EQ(second->Second(), 2);

        ComPtr<IUnknown> u1 = first.As<IUnknown>();
        ComPtr<IUnknown> u2 = second.As<IUnknown>();
        ASSERT_TRUE(u1);
        // The object inherits IUnknown twice, through IFirst and ISecond, so plain casts could
        // give two addresses. The query has to settle on one of them, because comparing IUnknown
        // pointers is how COM tells whether two interfaces belong to the same object.
        EXPECT_EQ(u1, u2);  // one identity whichever interface is asked

        ComPtr<IOther> other;
        EXPECT_EQ(first.As(other), E_NOINTERFACE);
        EXPECT_FALSE(other);
        // Starts non-null, so the null seen afterwards must have been written by the failing
        // query.
        void* out = &other;
        EXPECT_EQ(first->QueryInterface(IOther::kIid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(UnknownTest, ErrorInfoIsPerThreadAndClearedWhenRead) {
    ErrorInfo info;
    ClearErrorInfo();
    EXPECT_FALSE(GetErrorInfo(info));

    SetErrorInfo({u"Phone is not connected", u"VeskTest.Source", IFirst::kIid});
    std::thread other([] {
        ErrorInfo seen;
        EXPECT_FALSE(GetErrorInfo(seen));
    });
    // Joining first ensures that the other thread looked while the record was still pending here;
    // its attempt must not have taken the record away.
    other.join();

    ASSERT_TRUE(GetErrorInfo(info));
    EXPECT_EQ(info.description, u"Phone is not connected");
    EXPECT_EQ(info.source, u"VeskTest.Source");
    EXPECT_EQ(info.iid, IFirst::kIid);
    EXPECT_FALSE(GetErrorInfo(info));
}

TEST(UnknownTest, BoundaryTurnsExceptionsIntoResultsAndBack) {
    const IID iid = IFirst::kIid;
    // The table pairs each kind of exception with its result. A ComError carrying S_FALSE has to
    // become E_FAIL, since passing S_FALSE on would look like success to the caller.
    struct Case {
        const char* name;
        std::function<void()> body;
        HRESULT hr;
        std::u16string description;
    } cases[] = {
        {"ComError keeps its result", [] { throw ComError(MAPI_E_NOT_FOUND, u"Delete failed"); },
         MAPI_E_NOT_FOUND, u"Delete failed"},
        {"ComError with a success code still fails", [] { throw ComError(S_FALSE, u"odd"); },
         E_FAIL, u"odd"},
        {"std::exception is E_FAIL with its message", [] { throw std::runtime_error("disk full"); },
         E_FAIL, u"disk full"},
        {"anything else is E_UNEXPECTED", [] { throw 42; }, E_UNEXPECTED, u"Catastrophic failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body's exception ends here as a result; CheckHr then rebuilds an exception from that
        // result and the error information recorded along with it.
        HRESULT hr = ComBoundary(u"Test.Source", iid, c.body);
        EXPECT_EQ(hr, c.hr);
        try {
            CheckHr(hr);
            ADD_FAILURE() << "CheckHr did not throw";
        } catch (const ComError& e) {
            EXPECT_EQ(e.Hr(), c.hr);
            EXPECT_EQ(e.Description(), c.description);
            EXPECT_EQ(e.Source(), u"Test.Source");
            EXPECT_EQ(e.Iid(), iid);
        }
        // A record left behind could be attached to a later, unrelated failure on this thread.
        ErrorInfo left;
        EXPECT_FALSE(GetErrorInfo(left)) << "CheckHr must take the error information";
    }
}

TEST(UnknownTest, BoundaryClearsStaleErrorInfo) {
    SetErrorInfo({u"stale", u"", GUID_NULL});
    // The body succeeds, so the record it might be blamed for has to be gone as well, and S_FALSE
    // comes through unchanged.
    EXPECT_EQ(ComBoundary(u"s", GUID_NULL, [] { return S_FALSE; }), S_FALSE);
    ErrorInfo info;
    EXPECT_FALSE(GetErrorInfo(info));

    // A failure returned without error information gets the standard text.
    try {
        CheckHr(REGDB_E_CLASSNOTREG);
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description(), u"Class not registered");
    }
    // Success codes are returned as they are and not reduced to S_OK, so a caller can still tell
    // S_FALSE apart.
    EXPECT_EQ(CheckHr(S_FALSE), S_FALSE);
    // A code without a known text is shown as eight hexadecimal digits.
    EXPECT_EQ(HResultText(static_cast<HRESULT>(0x80041234u)), u"Error 0x80041234");
}

}  // namespace
