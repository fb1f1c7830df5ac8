/*
 * Implements both ends of the add-in contract, joined by the ProgID. On the module's side,
 * TaxpFactory writes the class and the host's key, and stamps each new TaxpAddIn with its ProgID
 * and folder. On the host's side, AddInManager reads those keys back, creates the add-ins marked
 * for startup and connects them. A click travels from a control's OnAction text through the
 * manager to the add-in whose ProgID it names. Hooks run inside ComBoundary, so failures come back
 * as HRESULTs whose text goes to the report callback.
 */
#include "AddIn.h"

#include "ClassRegistry.h"
#include "FileVersion.h"
#include "Registry.h"
#include "WideText.h"

namespace plx::outlook {

namespace {

std::u16string AddInKey(std::u16string_view progId) {
    return std::u16string(kAddInsKey) + u"\\" + std::u16string(progId);
}

// Prefers the description left by the failing call and falls back to a text for the code. Ask for
// it before making another COM call, which may replace that description.
std::u16string ErrorText(HRESULT hr) {
    ErrorInfo info;
    if (GetErrorInfo(info) && !info.description.empty()) return info.description;
    return HResultText(hr);
}

}  // namespace

// ---- TaxpAddIn ----

TaxpAddIn::~TaxpAddIn() = default;

HRESULT TaxpAddIn::OnConnection(Application* application) {
    return ComBoundary(m_progId, IOutlookAddIn::kIid, [&] {
        if (!application) throw ComError(E_INVALIDARG, u"The add-in needs the application.");
        // Set before the hook runs, because AddInInitialize may already use OutlookApp and the
        // command-bar helpers. If the hook throws, the pointer stays until OnDisconnection clears
        // it.
        m_app = application;
        AddInInitialize();
    });
}

HRESULT TaxpAddIn::OnDisconnection() {
    HRESULT hr = ComBoundary(m_progId, IOutlookAddIn::kIid, [&] { AddInFinalize(); });
    // Cleared after the hook, which may still need the application, and also when the hook failed,
    // since the result is already held in hr.
    m_app = nullptr;
    return hr;
}

// The explicit std::u16string arguments select the protected hook of the same name. Passing the
// views on unchanged would make this method call itself without end.
HRESULT TaxpAddIn::ExecuteCommand(std::u16string_view tag, std::u16string_view parameter) {
    return ComBoundary(m_progId, IOutlookAddIn::kIid,
                       [&] { ExecuteCommand(std::u16string(tag), std::u16string(parameter)); });
}

HRESULT TaxpAddIn::IsBusy(bool* busy) {
    // Checked outside the boundary, so a null pointer gives plain E_POINTER. When Busy throws, the
    // target is not written, and callers must set it beforehand.
    if (!busy) return E_POINTER;
    return ComBoundary(m_progId, IAddInBusy::kIid, [&] { *busy = Busy(); });
}

// Uses m_app unchecked, as FindControl does, so both work only between OnConnection and the end of
// OnDisconnection.
ComPtr<CommandBar> TaxpAddIn::AddCommandBar(std::u16string_view name, MsoBarPosition position) {
    return m_app->CommandBars()->Add(name, position);
}

ComPtr<CommandBarControl> TaxpAddIn::AddButton(CommandBarControls* controls,
                                               std::u16string_view tag, std::u16string_view caption,
                                               std::int32_t before) {
    ComPtr<CommandBarControl> c = controls->Add(msoControlButton, before);
    c->SetTag(tag);
    c->SetCaption(caption);
    // The leading "!" marks the text as a ProgID for AddInManager::OnControl, which strips it and
    // compares the rest with the loaded add-ins.
    c->SetOnAction(u"!" + m_progId);
    return c;
}

ComPtr<CommandBarControl> TaxpAddIn::AddPopup(CommandBarControls* controls, std::u16string_view tag,
                                              std::u16string_view caption, std::int32_t before) {
    ComPtr<CommandBarControl> c = controls->Add(msoControlPopup, before);
    c->SetTag(tag);
    c->SetCaption(caption);
    c->SetOnAction(u"!" + m_progId);
    return c;
}

ComPtr<CommandBarControl> TaxpAddIn::FindControl(std::u16string_view tag) {
    return m_app->CommandBars()->FindControl(tag);
}

void TaxpAddIn::DeleteControls(std::u16string_view tag) {
    // A bounded loop: a control that cannot be deleted must not hang us.
    for (int i = 0; i < 1000; ++i) {
        ComPtr<CommandBarControl> c = FindControl(tag);
        // Each pass removes the first match, so three controls take three deletions and a fourth
        // search that finds none. A built-in control is not deleted, and the search would keep
        // returning it, so it ends the loop.
        if (!c || c->BuiltIn()) return;
        c->Delete();
    }
}

bool TaxpAddIn::SetPicture(CommandBarControl* control, std::u16string_view resourceName) {
    std::filesystem::path file = FindPicture(m_moduleFolder, resourceName);
    if (file.empty()) return false;
    control->SetPicture(resourceName, Utf8ToWide(file.string()));
    return true;
}

std::filesystem::path FindPicture(const std::filesystem::path& folder,
                                  std::u16string_view resourceName) {
    if (resourceName.empty()) return {};
    // With an error code instead of exceptions, a missing folder, such as an absent "pictures",
    // just ends the inner loop.
    std::error_code ec;
    for (const auto& dir : {folder, folder / "pictures"}) {
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const auto& p = it->path();
            std::u16string ext = ToLower(Utf8ToWide(p.extension().string()));
            if (ext != u".png" && ext != u".bmp" && ext != u".xpm") continue;
            // The name is compared without its extension, so "Phone" matches "phone.PNG". A match
            // in the folder itself wins over one in "pictures".
            if (EqualsNoCase(Utf8ToWide(p.stem().string()), resourceName)) return p;
        }
        ec.clear();
    }
    return {};
}

// ---- TaxpFactory ----

TaxpFactory::TaxpFactory(const void* addressInModule, AddInRegistration registration,
                         std::function<ComPtr<TaxpAddIn>()> create)
    : m_registration(std::move(registration)),
      m_module(addressInModule,
               {{m_registration.server, [this, create = std::move(create)]() -> ComPtr<IUnknown> {
                     // This runs later, when an object is requested, and reads m_module and
                     // m_registration through this. The factory must therefore stay at its address
                     // for as long as objects can be created.
                     ComPtr<TaxpAddIn> a = create();
                     if (!a) return nullptr;
                     // RegisterServer names the host's key by the same choice. The two must agree,
                     // or a click's "!ProgID" would match no loaded add-in.
                     a->m_progId = m_registration.server.versionIndependentProgId.empty()
                                       ? m_registration.server.progId
                                       : m_registration.server.versionIndependentProgId;
                     a->m_moduleFolder = std::filesystem::path(m_module.ModulePath()).parent_path();
                     // The add-in has two interfaces that each derive from IUnknown, so the cast
                     // names the one to go through; a direct conversion would be ambiguous.
                     return ComPtr<IUnknown>(static_cast<IOutlookAddIn*>(a.Get()));
                 }}}) {
    // The path comes from m_module, so it can be filled in only once that member exists.
    m_registration.server.modulePath = m_module.ModulePath();
}

HRESULT TaxpFactory::RegisterServer() const {
    HRESULT hr = m_module.RegisterServer();
    // The host's key is written only after the class entries succeeded, so a failure here does not
    // announce an add-in that cannot be created.
    if (FAILED(hr)) return hr;
    const std::u16string& progId = m_registration.server.versionIndependentProgId.empty()
                                       ? m_registration.server.progId
                                       : m_registration.server.versionIndependentProgId;
    // Without a ProgID, AddInKey would yield the common Addins key with a trailing backslash
    // instead of a key of this add-in's own.
    if (progId.empty()) return SELFREG_E_CLASS;
    Registry& reg = Registry::Desktop();
    std::u16string key = AddInKey(progId);
    // The first failed write stops the rest. LoadBehavior comes last, so a new key left incomplete
    // reads back as 0 and is not started.
    bool ok = reg.SetString(Hive::HKCU, key, u"FriendlyName", m_registration.friendlyName) &&
              reg.SetString(Hive::HKCU, key, u"Description", m_registration.description) &&
              reg.SetDword(Hive::HKCU, key, u"LoadBehavior", m_registration.loadBehavior);
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT TaxpFactory::UnregisterServer() const {
    HRESULT hr = m_module.UnregisterServer();
    const std::u16string& progId = m_registration.server.versionIndependentProgId.empty()
                                       ? m_registration.server.progId
                                       : m_registration.server.versionIndependentProgId;
    // The host's key is removed even when the class entries could not be; the result tells only
    // about the latter. The check keeps an empty ProgID from aiming the deletion at the key all
    // add-ins share.
    if (!progId.empty()) Registry::Desktop().DeleteKey(Hive::HKCU, AddInKey(progId));
    return hr;
}

HRESULT TaxpFactory::GetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    return m_module.GetClassObject(clsid, iid, out);
}

// ---- the host's side ----

std::vector<AddInEntry> RegisteredAddIns() {
    Registry& reg = Registry::Desktop();
    std::vector<AddInEntry> r;
    for (const std::u16string& name : reg.EnumKeys(Hive::HKCU, kAddInsKey)) {
        std::u16string key = AddInKey(name);
        AddInEntry e;
        e.progId = name;
        e.friendlyName = reg.GetString(Hive::HKCU, key, u"FriendlyName").value_or(u"");
        e.description = reg.GetString(Hive::HKCU, key, u"Description").value_or(u"");
        // A missing value counts as 0, which LoadAll passes over because it starts only entries
        // with exactly 3.
        e.loadBehavior = reg.GetDword(Hive::HKCU, key, u"LoadBehavior").value_or(0);
        r.push_back(std::move(e));
    }
    return r;
}

AddInManager::AddInManager(ComPtr<Application> app) : m_app(std::move(app)) {
    // The handler holds a bare this, so the destructor has to take it off the command bars, which
    // can outlive the manager.
    m_app->CommandBars()->SetControlHandler([this](CommandBarControl* c) { OnControl(c); });
}

AddInManager::~AddInManager() {
    FinishAll();
    if (m_app) m_app->CommandBars()->SetControlHandler(nullptr);
}

void AddInManager::LoadAll(
    const std::function<void(const std::u16string&, const std::u16string&)>& report) {
    // Kept for OnControl and FinishAll, which take no callback of their own. Whatever it captures
    // must live as long as the manager, whose destructor still finishes add-ins.
    m_report = report;
    for (const AddInEntry& e : RegisteredAddIns()) {
        if (e.loadBehavior != kLoadAtStartup) continue;
        ComPtr<IOutlookAddIn> addIn;
        HRESULT hr = CreateInstance(e.progId, addIn);
        if (FAILED(hr)) {
            if (report) report(e.progId, u"The add-in cannot be created: " + ErrorText(hr));
            continue;
        }
        // Listed before it is connected, so a control used during the start hook already finds its
        // add-in.
        m_addIns.push_back({e.progId, addIn});
        hr = addIn->OnConnection(m_app.Get());
        if (FAILED(hr)) {
            if (report) report(e.progId, u"The add-in failed to start: " + ErrorText(hr));
            // Called after a failed start too, so that AddInFinalize can undo what was set up and
            // the application is released. The error text is taken first, before this call can
            // change it.
            addIn->OnDisconnection();
            m_addIns.pop_back();
        }
    }
}

void AddInManager::ExecuteCommand(
    std::u16string_view tag, std::u16string_view parameter,
    const std::function<void(const std::u16string&, const std::u16string&)>& report) {
    auto addIns = m_addIns;  // a hook may finish add-ins
    // The copied pointers keep each object alive to the end of the loop, even if a hook empties
    // m_addIns.
    for (auto& a : addIns) {
        HRESULT hr = a.addIn->ExecuteCommand(tag, parameter);
        if (FAILED(hr) && report) report(a.progId, ErrorText(hr));
    }
}

bool AddInManager::AllIdle() {
    for (auto& a : m_addIns) {
        ComPtr<IAddInBusy> busy;
        if (FAILED(a.addIn.As(busy))) continue;
        bool b = false;
        // A failed query counts as idle, so a broken add-in cannot hold up a caller that waits for
        // AllIdle.
        if (SUCCEEDED(busy->IsBusy(&b)) && b) return false;
    }
    return true;
}

void AddInManager::FinishAll() {
    // The list is emptied before any hook runs, so a nested FinishAll or the destructor finds
    // nothing left and no add-in is finished twice.
    auto addIns = std::move(m_addIns);
    m_addIns.clear();
    for (auto& a : addIns) {
        HRESULT hr = a.addIn->OnDisconnection();
        if (FAILED(hr) && m_report) m_report(a.progId, ErrorText(hr));
    }
}

std::vector<std::u16string> AddInManager::Loaded() const {
    std::vector<std::u16string> r;
    for (auto& a : m_addIns) r.push_back(a.progId);
    return r;
}

// A click goes to the one add-in its control names, whereas the public ExecuteCommand calls them
// all.
void AddInManager::OnControl(CommandBarControl* control) {
    std::u16string action = control->OnAction();
    // A lone "!" names nobody, and text without the mark is not meant for an add-in. From
    // "!Demo.AddIn" the code below takes "Demo.AddIn".
    if (action.size() < 2 || action[0] != u'!') return;
    std::u16string progId = action.substr(1);
    for (auto& a : m_addIns) {
        if (EqualsNoCase(a.progId, progId)) {
            HRESULT hr = a.addIn->ExecuteCommand(control->Tag(), control->Parameter());
            if (FAILED(hr) && m_report) m_report(a.progId, ErrorText(hr));
            return;
        }
    }
}

}  // namespace plx::outlook
