// The class registry end to end: the test server module is registered by the
// real regsvr program into a temporary registry, then created by ProgID.
#include "ClassRegistry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Registry.h"
#include "TempFolder.h"
#include "TestServerInterfaces.h"
#include "WideText.h"

using namespace plx;

namespace {

// The initial exitCode of -1 cannot be mistaken for the success code 0 when no result was stored.
struct ProcessResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs a program to its end and returns its exit code and text. Both streams go to one file, so
// messages from either are found in the same string. The file lies in a temporary folder owned by
// this call, so its text has to be copied into the result before returning.
ProcessResult RunProcess(std::vector<std::string> args) {
    test::TempFolder io;
    test::ChildProcess::Options options;
    options.out = options.err = io.file("output");
    ProcessResult r;
    {
        // The child is waited for and its object destroyed before the file is read; reading
        // earlier could miss the last output.
        test::ChildProcess child(std::move(args), options);
        r.exitCode = child.Wait();
    }
    r.output = test::ReadAll(options.out);
    return r;
}

// Resolves symbolic links and relative parts of a path. If realpath fails, for example because the
// file does not exist, the path comes back unchanged.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Gives each test its own registry file, named through PLX_REGISTRY. The regsvr child sees the
// same variable, so what it writes is what Reg() reads in the test process.
class ClassRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_registryPath = m_dir + "/registry.db";
        // This has to precede the first use of Reg() or Regsvr() in a test. The last argument 1
        // replaces a value already in the environment.
        setenv("PLX_REGISTRY", m_registryPath.c_str(), 1);
        // Error information outlives the call that set it, so a record left on this thread by an
        // earlier test is dropped here.
        ClearErrorInfo();
    }
    void TearDown() override { unsetenv("PLX_REGISTRY"); }

    // Puts the program path in front as the first argument, so callers pass only what follows it;
    // an empty list runs regsvr without arguments.
    ProcessResult Regsvr(std::vector<std::string> args) {
        args.insert(args.begin(), PLX_REGSVR);
        return RunProcess(std::move(args));
    }
    Registry& Reg() { return Registry::Desktop(); }
    std::u16string ClassKey() const { return u"CLSID\\" + GuidToRegistryStringW(CLSID_TestThing); }

    // Must stay declared before m_dir: members are initialised in declaration order, and m_dir
    // takes its value from this folder's path.
    test::TempFolder m_tmp;
    std::string m_dir = m_tmp.path();
    std::string m_registryPath;
};

TEST_F(ClassRegistryTest, RegsvrRegistersAndUnregistersTheServer) {
    ProcessResult reg = Regsvr({PLX_TEST_SERVER});
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    EXPECT_EQ(reg.output, std::string("DllRegisterServer in ") + PLX_TEST_SERVER + " succeeded.\n");

    const std::u16string braced = GuidToRegistryStringW(CLSID_TestThing);
    // The versioned and the version-independent name both lead to the class id, and CurVer links
    // the second name to the first.
    EXPECT_EQ(Reg().GetString(Hive::HKCR, u"PlxTest.Thing.1\\CLSID", u""), braced);
    EXPECT_EQ(Reg().GetString(Hive::HKCR, u"PlxTest.Thing\\CLSID", u""), braced);
    EXPECT_EQ(Reg().GetString(Hive::HKCR, u"PlxTest.Thing\\CurVer", u""), u"PlxTest.Thing.1");
    // Registration stores the resolved path of the module, so the expected value goes through
    // RealPath; the plain PLX_TEST_SERVER would differ if the build path contained a link.
    EXPECT_EQ(Reg().GetString(Hive::HKCR, ClassKey() + u"\\InprocServer32", u""),
              Utf8ToWide(RealPath(PLX_TEST_SERVER)));
    EXPECT_EQ(Reg().GetString(Hive::HKCR, ClassKey() + u"\\InprocServer32", u"ThreadingModel"),
              u"Both");
    EXPECT_EQ(Reg().GetString(Hive::HKCR, ClassKey() + u"\\ProgID", u""), u"PlxTest.Thing.1");
    EXPECT_TRUE(Reg().KeyExists(Hive::HKCR, ClassKey() + u"\\Programmable"));

    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(kTestThingViProgId, clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestThing);
    ASSERT_EQ(CLSIDFromProgID(u"plxtest.thing.1", clsid), S_OK);  // names match in any case
    EXPECT_EQ(clsid, CLSID_TestThing);

    ProcessResult unreg = Regsvr({"-u", PLX_TEST_SERVER});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
    EXPECT_EQ(unreg.output,
              std::string("DllUnregisterServer in ") + PLX_TEST_SERVER + " succeeded.\n");
    // Unregistering has to remove the version-independent name too, since no other version of the
    // class is registered here.
    EXPECT_FALSE(Reg().KeyExists(Hive::HKCR, u"PlxTest.Thing.1"));
    EXPECT_FALSE(Reg().KeyExists(Hive::HKCR, u"PlxTest.Thing"));
    EXPECT_FALSE(Reg().KeyExists(Hive::HKCR, ClassKey()));
    // The two lookups fail at different stages: a name without an entry is an invalid class
    // string, while a class id without an entry is a class not registered.
    EXPECT_EQ(CLSIDFromProgID(kTestThingViProgId, clsid), CO_E_CLASSSTRING);
    ComPtr<ITestThing> thing;
    EXPECT_EQ(CreateInstance(CLSID_TestThing, thing), REGDB_E_CLASSNOTREG);
}

// Calls methods of an object from a loaded module and checks that error information set inside
// that module can be read by the calling code on the same thread.
TEST_F(ClassRegistryTest, CreatedByProgIdWithErrorInformationFromTheServer) {
    ASSERT_EQ(Regsvr({PLX_TEST_SERVER}).exitCode, 0);

    ComPtr<ITestThing> thing;
    ASSERT_EQ(CreateInstance(kTestThingViProgId, thing), S_OK);
    ASSERT_TRUE(thing);
    std::int32_t sum = 0;
    EXPECT_EQ(thing->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, 42);

    EXPECT_EQ(thing->Fail(u"Phone is not connected"), E_INVALIDARG);
    ErrorInfo info;
    // Reading takes the record away, which is why the exception check further down calls Fail a
    // second time.
    ASSERT_TRUE(GetErrorInfo(info));
    EXPECT_EQ(info.description, u"Phone is not connected");
    EXPECT_EQ(info.source, kTestThingProgId);
    EXPECT_EQ(info.iid, ITestThing::kIid);

    // The same through the exception helpers a caller uses.
    thing->Fail(u"Delete failed");
    try {
        // The result of Fail was not kept, so the code is passed by hand; the description comes
        // from the error information that Fail left behind. With no such record the text would be
        // the standard one for the code.
        CheckHr(E_INVALIDARG);
        FAIL() << "no exception";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description(), u"Delete failed");
    }

    ComPtr<ITestMissing> missing;
    // The class is found and its module loads, but the object does not answer for this interface.
    // The result is therefore E_NOINTERFACE and not REGDB_E_CLASSNOTREG, and the pointer stays
    // null.
    EXPECT_EQ(CreateInstance(CLSID_TestThing, missing), E_NOINTERFACE);
    EXPECT_FALSE(missing);
    EXPECT_EQ(thing.As(missing), E_NOINTERFACE);
}

TEST_F(ClassRegistryTest, UnknownProgIdsAreInvalidClassStrings) {
    CLSID clsid;
    // Besides a plain absent name the list has an empty one and texts shaped like a key name, a
    // relative path and a braced id. All must end in the same error, not in some other registry
    // key being read.
    for (const char16_t* progId :
         {u"No.Such.Class", u"", u"CLSID", u"..\\PlxTest.Thing", u"{not-a-guid}"}) {
        // Adds the name to the failure message, since the loop runs the same check for each one.
        SCOPED_TRACE(WideToUtf8(progId));
        EXPECT_EQ(CLSIDFromProgID(progId, clsid), CO_E_CLASSSTRING);
    }
    ComPtr<ITestThing> thing;
    EXPECT_EQ(CreateInstance(u"No.Such.Class", thing), CO_E_CLASSSTRING);
}

// Two versions share the name Plx.Demo. The module paths need not exist, because registering an
// entry only writes keys; the path matters first when an object is created.
TEST_F(ClassRegistryTest, CurVerIsFollowed) {
    const CLSID v1 = MakeGuid("11111111-0000-4000-8000-000000000001");
    const CLSID v2 = MakeGuid("11111111-0000-4000-8000-000000000002");
    ASSERT_EQ(RegisterClassEntry({v1, u"Plx.Demo.1", u"Plx.Demo", u"Demo", u"Apartment",
                                  "/nonexistent/libdemo1.so"}),
              S_OK);
    ASSERT_EQ(RegisterClassEntry({v2, u"Plx.Demo.2", u"Plx.Demo", u"Demo", u"Apartment",
                                  "/nonexistent/libdemo2.so"}),
              S_OK);
    // Plx.Demo\CLSID still names the class written last; CurVer decides.
    Reg().SetString(Hive::HKCR, u"Plx.Demo\\CLSID", u"", GuidToRegistryStringW(v1));
    CLSID clsid;
    // Plx.Demo\CLSID now says v1 while CurVer, written by the second registration, says
    // Plx.Demo.2. Getting v2 shows that the lookup goes through CurVer; reading the CLSID key
    // directly would give v1.
    ASSERT_EQ(CLSIDFromProgID(u"Plx.Demo", clsid), S_OK);
    EXPECT_EQ(clsid, v2);
    // A versioned name leads to its own class and is not redirected to the newer version.
    ASSERT_EQ(CLSIDFromProgID(u"Plx.Demo.1", clsid), S_OK);
    EXPECT_EQ(clsid, v1);

    // A registered class whose module is gone.
    ComPtr<IUnknown> object;
    // The entry exists, so the failure comes from loading the module, and the error information
    // names the path that was tried.
    EXPECT_EQ(CoCreateInstance(v2, nullptr, IID_IUnknown, object.PutVoid()), CO_E_DLLNOTFOUND);
    ErrorInfo info;
    ASSERT_TRUE(GetErrorInfo(info));
    EXPECT_NE(info.description.find(u"/nonexistent/libdemo2.so"), std::u16string::npos);

    // Unregistering one version leaves the other's keys.
    ASSERT_EQ(UnregisterClassEntry({v1, u"Plx.Demo.1", u"Plx.Demo", u"", u"", ""}), S_OK);
    EXPECT_FALSE(Reg().KeyExists(Hive::HKCR, u"Plx.Demo.1"));
    EXPECT_TRUE(Reg().KeyExists(Hive::HKCR, u"Plx.Demo.2"));
    // Removing v1 must leave v2 usable, including the module path below its class key.
    EXPECT_EQ(InprocServerPath(v2), "/nonexistent/libdemo2.so");
}

TEST_F(ClassRegistryTest, RegsvrFailures) {
    // A call without arguments has its own exit code 2, different from the 1 of a failing entry
    // point. The two cases in between only require a non-zero code and a message that names the
    // cause.
    ProcessResult noArgs = Regsvr({});
    EXPECT_EQ(noArgs.exitCode, 2);

    ProcessResult missing = Regsvr({m_dir + "/libmissing.so"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.output.find("libmissing.so"), std::string::npos) << missing.output;

    // A shared library that is no server.
    const std::string notServer = std::string(PLX_BIN_DIR) + "/libplxbase.so";
    // The library exists and can be loaded, so this reaches the search for the entry point, and
    // the message names the missing function.
    ProcessResult noEntry = Regsvr({notServer});
    EXPECT_NE(noEntry.exitCode, 0);
    EXPECT_NE(noEntry.output.find("DllRegisterServer"), std::string::npos) << noEntry.output;

    // The entry point fails: the registry file cannot be created.
    setenv("PLX_REGISTRY", "/dev/null/registry.db", 1);
    // /dev/null is a device and not a folder, so no file can be created below it, whatever rights
    // the test runs with. The next SetUp sets the variable again.
    ProcessResult failing = Regsvr({PLX_TEST_SERVER});
    EXPECT_EQ(failing.exitCode, 1);
    EXPECT_EQ(failing.output, std::string("DllRegisterServer in ") + PLX_TEST_SERVER +
                                  " failed with 0x80040201.\n");
}

TEST_F(ClassRegistryTest, CanUnloadNowFollowsFactoryLocks) {
    ASSERT_EQ(Regsvr({PLX_TEST_SERVER}).exitCode, 0);
    // Loads the same resolved path that the registry holds, so the functions fetched with dlsym
    // and the factories from CoGetClassObject belong to one loaded module and share its counts.
    void* module = LoadServerModule(RealPath(PLX_TEST_SERVER));
    ASSERT_NE(module, nullptr);
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    void* none = nullptr;
    // Calls the entry point directly, past the registry, with a class id the module does not list.
    EXPECT_EQ(getClassObject(MakeGuid("7a1c2e3f-0000-0000-0000-000000000000"), IClassFactory::kIid,
                             &none),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestThing, IClassFactory::kIid, factory.PutVoid()), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);  // a live factory keeps the module
    factory->LockServer(true);
    // A second reference to the same factory; the factory is only gone once both pointers are
    // reset, which leaves the lock as the sole reason to stay loaded.
    ComPtr<IClassFactory> keep = factory;
    factory.Reset();
    keep.Reset();
    EXPECT_EQ(canUnload(), S_FALSE);  // the lock alone keeps it
    // The lock taken through the earlier pointer is released through a factory obtained anew, so
    // the lock count has to be kept for the module and not by the pointer that took it.
    ASSERT_EQ(CoGetClassObject(CLSID_TestThing, IClassFactory::kIid, factory.PutVoid()), S_OK);
    factory->LockServer(false);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_OK);

    IUnknown* aggregated = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestThing, IClassFactory::kIid, factory.PutVoid()), S_OK);
    // A non-null outer object asks for aggregation. The factory serves as outer only because it is
    // an IUnknown at hand; the request must be refused even for IID_IUnknown, the interface an
    // aggregating caller has to ask for.
    EXPECT_EQ(
        factory->CreateInstance(factory.Get(), IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
}

}  // namespace
