// The add-in module: what an add-in of the mail client is made of, how it
// registers itself for the host, and the host's side that loads add-ins and
// calls their hooks.
//
// An add-in is an in-process server (Server.h) whose class answers
// IOutlookAddIn. Its module registers the class and, beside it, the host's
// key HKCU "Software\Microsoft\Office\Outlook\Addins\<ProgID>" with
// "FriendlyName", "Description" (strings) and "LoadBehavior" (DWORD). The
// host creates every add-in registered with LoadBehavior 3 and calls:
//   start   OnConnection(application)  -> TaxpAddIn::AddInInitialize
//   finish  OnDisconnection()          -> TaxpAddIn::AddInFinalize
//   command ExecuteCommand(tag, param) -> TaxpAddIn::ExecuteCommand
//   busy    IAddInBusy::IsBusy         -> TaxpAddIn::Busy (scripted runs: true
//           while work is queued, running or waiting on a timer); an add-in
//           that does not answer IAddInBusy counts as idle.
//
// A module:
//   class TSMS : public plx::outlook::TaxpAddIn { ... };
//   plx::outlook::TaxpFactory& Factory() {
//       static plx::outlook::TaxpFactory f(&kMarker, registration,
//                                          [] { return plx::MakeComObject<TSMS>(); });
//       return f;
//   }
//   PLX_ADDIN_ENTRY_POINTS(Factory())
//
// Threads: every hook runs on the host's main thread (Outlook's thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CommandBars.h"
#include "Outlook.h"
#include "Server.h"

namespace plx::outlook {

// The host's key of the add-ins below HKCU.
inline constexpr std::u16string_view kAddInsKey = u"Software\\Microsoft\\Office\\Outlook\\Addins";
constexpr std::uint32_t kLoadAtStartup = 3;

struct IOutlookAddIn : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b60");
    virtual HRESULT OnConnection(Application* application) = 0;
    virtual HRESULT OnDisconnection() = 0;
    virtual HRESULT ExecuteCommand(std::u16string_view tag, std::u16string_view parameter) = 0;
};

struct IAddInBusy : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b61");
    virtual HRESULT IsBusy(bool* busy) = 0;
};

// The base of an add-in object. Hooks run inside a COM boundary: an
// exception becomes the hook's failing HRESULT with error information.
class TaxpAddIn : public ComObject<IOutlookAddIn, IAddInBusy> {
public:
    HRESULT OnConnection(Application* application) override;
    HRESULT OnDisconnection() override;
    HRESULT ExecuteCommand(std::u16string_view tag, std::u16string_view parameter) override;
    HRESULT IsBusy(bool* busy) override;

    // The host's application, from OnConnection to the end of OnDisconnection.
    ComPtr<Application> OutlookApp() const { return m_app; }
    const std::u16string& ProgID() const { return m_progId; }
    // The folder of the add-in's module; its pictures are looked up there and
    // in its "pictures" subfolder.
    const std::filesystem::path& ModuleFolder() const { return m_moduleFolder; }

    // Command-bar helpers: controls made here carry OnAction "!<ProgID>", so
    // their clicks reach this add-in's ExecuteCommand.
    ComPtr<CommandBar> AddCommandBar(std::u16string_view name, MsoBarPosition position = msoBarTop);
    ComPtr<CommandBarControl> AddButton(CommandBarControls* controls, std::u16string_view tag,
                                        std::u16string_view caption, std::int32_t before = 0);
    ComPtr<CommandBarControl> AddPopup(CommandBarControls* controls, std::u16string_view tag,
                                       std::u16string_view caption, std::int32_t before = 0);
    // The first control of any bar with this tag, or null.
    ComPtr<CommandBarControl> FindControl(std::u16string_view tag);
    // Deletes every control with this tag; quiet when there is none.
    void DeleteControls(std::u16string_view tag);
    // Sets the control's picture to the image named resourceName (case
    // ignored, any of .png .bmp .xpm); false and no picture when none is found.
    bool SetPicture(CommandBarControl* control, std::u16string_view resourceName);

protected:
    TaxpAddIn() = default;
    ~TaxpAddIn() override;

    virtual void AddInInitialize() {}
    virtual void AddInFinalize() {}
    virtual void ExecuteCommand(const std::u16string& tag, const std::u16string& parameter) {}
    virtual bool Busy() { return false; }

private:
    friend class TaxpFactory;
    ComPtr<Application> m_app;             // from OnConnection to OnDisconnection
    std::u16string m_progId;               // set by the factory
    std::filesystem::path m_moduleFolder;  // set by the factory
};

struct AddInRegistration {
    ClassRegistration server;  // class id, ProgID, description (modulePath filled in)
    std::u16string friendlyName;
    std::u16string description;
    std::uint32_t loadBehavior = kLoadAtStartup;
};

// The class factory of one add-in class and the module's registration.
class TaxpFactory {
public:
    TaxpFactory(const void* addressInModule, AddInRegistration registration,
                std::function<ComPtr<TaxpAddIn>()> create);

    // The class entries and the host's key; SELFREG_E_CLASS when a write fails.
    HRESULT RegisterServer() const;
    // Removes both; S_OK also when nothing was there.
    HRESULT UnregisterServer() const;
    HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** out);
    HRESULT CanUnloadNow() const { return m_module.CanUnloadNow(); }
    const AddInRegistration& Registration() const { return m_registration; }

private:
    AddInRegistration m_registration;  // set at construction
    ServerModule m_module;             // set at construction
};

// The registered add-ins of the host (HKCU), in key order.
struct AddInEntry {
    std::u16string progId;
    std::u16string friendlyName;
    std::u16string description;
    std::uint32_t loadBehavior = 0;
};
std::vector<AddInEntry> RegisteredAddIns();

// The host's side: creates the add-ins with LoadBehavior 3, connects them,
// routes control clicks, and finishes them. Owner thread only.
class AddInManager {
public:
    explicit AddInManager(ComPtr<Application> app);
    ~AddInManager();  // finishes the add-ins still connected

    // Creates and connects each add-in; one that cannot be created or whose
    // start fails is reported through report (ProgID, message) and skipped.
    void LoadAll(const std::function<void(const std::u16string&, const std::u16string&)>& report);
    // Calls every connected add-in's command hook with tag; an add-in's
    // failure is reported and the others still run.
    void ExecuteCommand(
        std::u16string_view tag, std::u16string_view parameter,
        const std::function<void(const std::u16string&, const std::u16string&)>& report);
    // True when no connected add-in is busy.
    bool AllIdle();
    // Calls every add-in's finish once and releases it.
    void FinishAll();

    std::vector<std::u16string> Loaded() const;
    std::size_t Count() const { return m_addIns.size(); }

private:
    void OnControl(CommandBarControl* control);

    struct Loaded_ {
        std::u16string progId;
        ComPtr<IOutlookAddIn> addIn;
    };
    ComPtr<Application> m_app;      // set at construction
    std::vector<Loaded_> m_addIns;  // in load order
    std::function<void(const std::u16string&, const std::u16string&)> m_report;
};

// Finds resourceName (case ignored, .png, .bmp or .xpm) in folder or its
// "pictures" subfolder; empty when not found.
std::filesystem::path FindPicture(const std::filesystem::path& folder,
                                  std::u16string_view resourceName);

}  // namespace plx::outlook

#define PLX_ADDIN_ENTRY_POINTS(FACTORY_EXPR)                                            \
    extern "C" PLX_EXPORT HRESULT DllRegisterServer() {                                 \
        return (FACTORY_EXPR).RegisterServer();                                         \
    }                                                                                   \
    extern "C" PLX_EXPORT HRESULT DllUnregisterServer() {                               \
        return (FACTORY_EXPR).UnregisterServer();                                       \
    }                                                                                   \
    extern "C" PLX_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, \
                                                    void** out) {                       \
        return (FACTORY_EXPR).GetClassObject(clsid, iid, out);                          \
    }                                                                                   \
    extern "C" PLX_EXPORT HRESULT DllCanUnloadNow() {                                   \
        return (FACTORY_EXPR).CanUnloadNow();                                           \
    }
