/*
 * Exercises the driver interface in process against a scripted driver, and creation by ProgID
 * through a server module on disk. The binding tests give two drivers one shared log, so the order
 * of detach and attach across both can be compared as a single list. The creation tests use a
 * registry file of their own in a temporary folder, filled once for the suite before the first
 * test runs. Expected failures are caught as ComError and judged by their HRESULT or description.
 */
#include "VMobileInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ClassRegistry.h"
#include "ScriptedMobile.h"
#include "TempFolder.h"
#include "WideText.h"

using namespace plx;
using plxtest::ScriptedMobile;

TEST(VMobileInterface, InterfaceIdentifiers) {
    EXPECT_EQ(GuidToRegistryString(IMobile::kIid), "{85F5BD1B-C6F0-4DCC-840E-A49034F721E3}");
    EXPECT_EQ(GuidToRegistryString(IMobileEvents::kIid), "{2021FF25-029B-40B0-AB01-50932374D0A3}");
    auto driver = MakeComObject<ScriptedMobile>();
    ComPtr<IUnknown> unknown(driver);
    EXPECT_TRUE(unknown.As<IMobile>());
    EXPECT_FALSE(unknown.As<IMobileEvents>());
}

// The family is read from the ProgID text alone, so no driver is registered or created here. A
// text that matches neither word gives 0, the empty one included.
TEST(VMobileInterface, PhoneFamilyFromProgId) {
    struct {
        const char16_t* progId;
        int family;
    } cases[] = {
        {u"VWindowsMobile.WindowsMobile", 0},
        {u"", 0},
        {u"Vesk.FeaturePhone", 1},
        {u"Vesk.SymbianPhone", 2},
        {u"SymbianPhone.FeaturePhone", 1},  // FeaturePhone is tested first
        {u"Vesk.featurephone", 0},          // case-sensitive
        {u"Vesk.SYMBIANPHONE", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PhoneFamily(c.progId), c.family) << WideToUtf8(c.progId);
}

TEST(VMobileInterface, FailingMethodCarriesItsMessage) {
    auto driver = MakeComObject<ScriptedMobile>();
    driver->connectFailure = u"The phone is not connected";
    ComPtr<IMobile> mobile(driver);
    // Connect throws inside ComBoundary, which hands back a failed HRESULT. CheckHr gets just that
    // number and still has to raise a ComError with the driver's own text.
    HRESULT hr = mobile->Connect();
    EXPECT_TRUE(FAILED(hr));
    try {
        CheckHr(hr);
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description(), u"The phone is not connected");
    }
}

// ---------------------------------------------------------------------------
// Driver binding

namespace {

class Sink final : public ComObject<IMobileEvents> {
public:
    void Connected() override {}
    void Disconnected() override {}
    void Progress(const std::u16string&, std::int32_t) override {}
    void NewSMS() override {}
};

// The driver keeps a bare pointer to log, so the list has to outlive it; the tests declare log
// before the drivers for that reason.
ComPtr<ScriptedMobile> Driver(const char* name, std::vector<std::string>& log) {
    auto d = MakeComObject<ScriptedMobile>();
    d->name = name;
    d->log = &log;
    return d;
}

}  // namespace

TEST(AttachMobileDriver, SecondDriverDetachesTheFirstBeforeAttaching) {
    std::vector<std::string> log;
    auto sink = MakeComObject<Sink>();
    auto first = Driver("first", log);
    auto second = Driver("second", log);
    ComPtr<IMobile> attached;

    AttachMobileDriver(attached, first, sink.Get());
    // The old driver gets SetEvents with null before the new one gets the sink, so no two drivers
    // hold the sink at once.
    AttachMobileDriver(attached, second, sink.Get());
    EXPECT_EQ(attached.Get(), static_cast<IMobile*>(second.Get()));
    EXPECT_EQ(first->Sink(), nullptr);
    EXPECT_EQ(second->Sink().Get(), static_cast<IMobileEvents*>(sink.Get()));

    AttachMobileDriver(attached, nullptr, sink.Get());  // detach only
    EXPECT_EQ(attached, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"first:attach", "first:detach", "second:attach",
                                             "second:detach"}));
}

TEST(AttachMobileDriver, FailedDetachKeepsTheOldDriver) {
    std::vector<std::string> log;
    auto sink = MakeComObject<Sink>();
    auto first = Driver("first", log);
    auto second = Driver("second", log);
    ComPtr<IMobile> attached;
    AttachMobileDriver(attached, first, sink.Get());
    // Set after the first attach has succeeded, so that the refusal hits the detach.
    first->setEventsResult = E_FAIL;
    try {
        AttachMobileDriver(attached, second, sink.Get());
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description(), u"SetEvents refused");
    }
    EXPECT_EQ(attached.Get(), static_cast<IMobile*>(first.Get()));
    // The refused detach is still in the log, because the driver logs before it looks at its
    // scripted result. With no second:attach in the list, the new driver was never asked.
    EXPECT_EQ(log, (std::vector<std::string>{"first:attach", "first:detach"}));
}

class CreateMobileDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<plx::test::TempFolder>();
        // Has to come before the RegisterClassEntry calls below, so that their entries go to the
        // temporary registry.
        setenv("PLX_REGISTRY", s_dir->file("registry.db").c_str(), 1);
        // The two ProgID arrays differ in length, but std::pair decays both to pointers, which
        // gives the list a single element type.
        for (auto [clsid, progId] :
             {std::pair{plxtest::CLSID_ScriptedMobile, plxtest::kScriptedMobileProgId},
              std::pair{plxtest::CLSID_NotAMobile, plxtest::kNotAMobileProgId}}) {
            ClassRegistration reg;
            reg.clsid = clsid;
            reg.progId = progId;
            reg.description = u"test class";
            reg.modulePath = PLX_SCRIPTED_MOBILE_SERVER;
            ASSERT_EQ(RegisterClassEntry(reg), S_OK);
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static inline std::unique_ptr<plx::test::TempFolder> s_dir;
};

TEST_F(CreateMobileDriverTest, RegisteredDriverIsCreated) {
    ComPtr<IUnknown> object;
    ComPtr<IMobile> mobile = CreateMobileDriver(plxtest::kScriptedMobileProgId, &object);
    ASSERT_TRUE(mobile);
    EXPECT_TRUE(object);
    std::u16string version;
    ASSERT_EQ(mobile->GetVersion(&version), S_OK);
    EXPECT_EQ(version, u"scripted 1");
}

TEST_F(CreateMobileDriverTest, UnknownProgIdIsAnInvalidClassString) {
    // A ProgID that was never registered and an empty one have to end in the same HRESULT.
    for (const char16_t* progId : {u"PlxTest.NoSuchDriver", u""}) {
        try {
            CreateMobileDriver(progId);
            FAIL() << WideToUtf8(progId);
        } catch (const ComError& e) {
            EXPECT_EQ(e.Hr(), CO_E_CLASSSTRING) << WideToUtf8(progId);
        }
    }
}

TEST_F(CreateMobileDriverTest, ClassWithoutIMobileNamesTheProgId) {
    ComPtr<IUnknown> object;
    try {
        CreateMobileDriver(plxtest::kNotAMobileProgId, &object);
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Hr(), E_NOINTERFACE);
        EXPECT_EQ(e.Description(), u"PlxTest.NotAMobile: IMobile interfact not found !");
    }
    EXPECT_TRUE(object);  // the object was made; only the interface is missing
}
