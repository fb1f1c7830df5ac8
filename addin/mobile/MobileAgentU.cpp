/*
 * Runs phone work (connecting, SMS, folders, contacts) as tasks of a work queue and hands the
 * results to the UI side. A queued name is looked up in a table of operations; the task then calls
 * the driver, reports progress through the queue and passes what it read to StoreResult.
 * TMobileAgent does that hand-over on the calling thread, while TMobileAgentX sends itself a
 * window message for it. The driver pointers are shared between threads under m_driverLock.
 * Shutdown has to end the queue before the agent's members go, so both destructors call it.
 */
#include "MobileAgentU.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "AppPublic.h"
#include "DateTime.h"
#include "OutlookU.h"
#include "WideText.h"
#include "eMobileContent.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx {

namespace {

using TOperation = void (TMobileAgent::*)(TCustomWork&, TPublishedObject*);

struct PublishedOperation {
    const char16_t* name;
    TOperation code;
};

// FindOperation searches this table, ignoring case. QueueConnect and QueueDisconnect look up their
// entries by name too, so renaming one here without them would queue an empty method.
constexpr PublishedOperation kOperations[] = {
    {u"mobile_connect", &TMobileAgent::mobile_connect},
    {u"mobile_disconnect", &TMobileAgent::mobile_disconnect},
    {u"Send_sms", &TMobileAgent::Send_sms},
    {u"Receive_sms", &TMobileAgent::Receive_sms},
    {u"Receive_NewSMS", &TMobileAgent::Receive_NewSMS},
    {u"Sync_SMSFolders", &TMobileAgent::Sync_SMSFolders},
    {u"Sync_SMSFolders2", &TMobileAgent::Sync_SMSFolders2},
    {u"Refresh_sms", &TMobileAgent::Refresh_sms},
    {u"Update_sms", &TMobileAgent::Update_sms},
    {u"Sync_sms", &TMobileAgent::Sync_sms},
    {u"Refresh_contact", &TMobileAgent::Refresh_contact},
    {u"Update_contact", &TMobileAgent::Update_contact},
    {u"Export_contact", &TMobileAgent::Export_contact},
    {u"Delete_contact", &TMobileAgent::Delete_contact},
    {u"ReLoad_pstFile", &TMobileAgent::ReLoad_pstFile},
    {u"Refresh_contact_ME", &TMobileAgent::Refresh_contact_ME},
    {u"Refresh_contact_SM", &TMobileAgent::Refresh_contact_SM},
    {u"Update_contact_AT", &TMobileAgent::Update_contact_AT},
    {u"Refresh_contact_vCard", &TMobileAgent::Refresh_contact_vCard},
    {u"Update_contact_vCard", &TMobileAgent::Update_contact_vCard},
};

// In days: how far back Receive_sms reaches when its argument has no usable StartTime.
constexpr double kReceiveAllDays = 1000;

// The listings of a receive after its first, asked for one after another on
// a thread of their own, each from when the one before says the next starts,
// while the worker waits for the UI thread to store the earlier ones: a
// listing slower than its storing no longer holds the next storing back.
// Up to kListingsAhead wait to be taken; the driver has the lister as its
// one caller while the receive runs.
class ListingsAhead {
public:
    using List = std::function<Variant(double)>;
    using Follows = std::function<bool(const Variant&, double, double&)>;
    static constexpr std::size_t kListingsAhead = 2;

    ListingsAhead(List list, Follows follows)
        : m_list(std::move(list)), m_follows(std::move(follows)) {}
    // The thread uses this object's members until it is joined, and destroying a std::thread that
    // is still joinable would terminate the program.
    ~ListingsAhead() { Stop(); }
    ListingsAhead(const ListingsAhead&) = delete;
    ListingsAhead& operator=(const ListingsAhead&) = delete;

    // False when no thread can be had: the caller lists for itself.
    bool Start(double from) {
        try {
            m_thread = std::thread([this, from] { Run(from); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // The next listing, in order, or the failure of the listing it would
    // have been; an empty one when the listings ended before it.
    Variant Next() {
        std::unique_lock lock(m_lock);
        // Stopping sets neither m_failed nor m_ended, so Next must not be called after Stop: with
        // nothing ready it would wait for good.
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_failed || m_ended; });
        // Ready pages go out before a failure is raised. If two pages are waiting when the third
        // listing fails, two calls return them and the third call throws.
        if (m_ready.empty()) {
            if (m_failed) std::rethrow_exception(m_failed);
            return Variant();
        }
        Variant page = std::move(m_ready.front());
        m_ready.pop_front();
        // Taking a page makes room, which the lister may be waiting for in Run.
        m_changed.notify_all();
        return page;
    }

    // No listing is asked for after the one under way, which is waited for.
    void Stop() {
        {
            // Set under the lock, so the lister cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        // The test lets Stop run when no thread was started, and a second time from the destructor
        // after Receive_sms has called it.
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void Run(double from) {
        for (;;) {
            Variant page;
            try {
                // Called without the lock, so Next can hand out earlier pages while the phone is
                // still busy with this one.
                page = m_list(from);
            } catch (...) {
                std::lock_guard lock(m_lock);
                m_failed = std::current_exception();
                m_changed.notify_all();
                return;
            }
            double next = 0;
            // Must be asked before the page is moved into the queue below, as the page is empty
            // for this thread afterwards.
            const bool more = m_follows(page, from, next);
            std::unique_lock lock(m_lock);
            m_ready.push_back(std::move(page));
            // Set under the same lock as the push of the last page, so Next sees both together:
            // first it returns that page, and only then does it report the end.
            m_ended = !more;
            m_changed.notify_all();
            if (!more) return;
            // With one page waiting the next listing starts at once; with two the lister sleeps
            // until Next takes one. So no third listing is under way while two are waiting.
            m_changed.wait(lock, [this] { return m_stop || m_ready.size() < kListingsAhead; });
            if (m_stop) return;
            from = next;
        }
    }

    const List m_list;
    const Follows m_follows;
    // Guards m_ready, m_failed, m_ended and m_stop. The two functions above are const and need no
    // lock.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Variant> m_ready;
    std::exception_ptr m_failed;
    bool m_ended = false;
    bool m_stop = false;
    std::thread m_thread;
};
// How far before a send's mark a copy in the phone's Sent Items still counts
// as the copy of that send: the two clocks may differ a little.
constexpr double kSendMarkMargin = 60.0 / 86400.0;

// The addresses of a recipient list text (address texts joined by ";"),
// sorted, without their names: one writer quotes a name, another does not.
std::vector<std::u16string> RecipientAddresses(std::u16string_view list) {
    // For example, "Ann Lee" <123>;456;<123> gives 123 and 456: the name and the brackets are cut
    // off and the repeated address is dropped.
    std::vector<std::u16string> addresses;
    std::size_t start = 0;
    // The start may equal the size, as after a closing ";". That last part is empty and is dropped
    // below like any other empty one.
    while (start <= list.size()) {
        std::size_t end = list.find(u';', start);
        if (end == std::u16string_view::npos) end = list.size();
        std::u16string_view part = list.substr(start, end - start);
        const std::size_t open = part.find(u'<');
        // Cuts off a name before the bracket. A part that starts with the bracket needs no cut and
        // only loses the bracket below.
        if (open != std::u16string_view::npos && open > 0) part = part.substr(open);
        std::u16string address = Trim(part);
        if (!address.empty() && address.front() == u'<') address.erase(0, 1);
        if (!address.empty() && address.back() == u'>') address.pop_back();
        address = Trim(address);
        if (!address.empty()) addresses.push_back(std::move(address));
        start = end + 1;
    }
    std::sort(addresses.begin(), addresses.end());
    // PhoneKeptCopy relies on both properties: its binary search needs the order, and its
    // comparison of sizes needs each address to be there once.
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

// Null both for a null object and for one that is not a collection, so one test by the caller
// covers the two.
TeContentCollection* AsCollection(TPublishedObject* object) {
    return dynamic_cast<TeContentCollection*>(object);
}

// Runs on the UI thread: MarkSending(*time) of the collection's current SMS.
void MarkCurrentSending(void* time, TPublishedObject* target) {
    // The target must be a collection, while a current item that is not an SMS is left alone.
    // Send_sms passes a time of 0 to take a mark away.
    if (auto* sms = dynamic_cast<TSMSItem*>(AsCollection(target)->CurrentItem()))
        sms->MarkSending(*static_cast<const double*>(time));
}

// A published property; Null for no object or an unknown name.
Variant PropertyOf(TPublishedObject* object, std::u16string_view name) {
    return object ? ReadProperty(*object, name) : Variant::Null();
}

Variant TransportOf(TPublishedObject* object) {
    return object ? ToTransport(*object) : Variant();
}

// Takes the pointer by reference and sets it to null after deleting, so the operation cannot free
// the argument twice. Without AutoFree the collection stays with whoever queued it.
void FreeIfAutoFree(TPublishedObject*& argument) {
    TeContentCollection* collection = AsCollection(argument);
    if (collection && collection->AutoFree()) {
        delete argument;
        argument = nullptr;
    }
}

std::u16string DateTimeText(double oleDate) {
    SystemTime t;
    if (!OleDateToSystemTime(oleDate, t)) return u"";
    return Utf8ToWide(FormatSystemTime(t));
}

// The record of a SendCall message.
struct TSendCallRecord {
    TPublishedObject* target;
    const TUIProc* proc;
    void* data;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction, driver binding and start sequence

// The collections of finished receives, freed on a thread of their own: a
// receive of ten thousand SMS holds as many items, and freeing them kept the
// receive from being done for 4 to 6 ms after its last SMS was filed. So are
// a receive's listings once filed: freeing each of 800 rows took 0.4 ms
// between one filing and the next. They are freed in turn, and every one is
// before Finish returns.
class TDeferredFree {
public:
    ~TDeferredFree() { Finish(); }

    void Free(std::unique_ptr<TPublishedObject> object) {
        Free(std::unique_ptr<Held>(
            std::make_unique<HeldOf<std::unique_ptr<TPublishedObject>>>(std::move(object))));
    }
    void Free(Variant value) {
        Free(std::unique_ptr<Held>(std::make_unique<HeldOf<Variant>>(std::move(value))));
    }

    // The thread returns only when nothing is waiting, so joining it means that everything handed
    // over is freed. A second call, as from the destructor after Shutdown, finds nothing left to
    // join.
    void Finish() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // Hides the type of what is held, so collections and listings share one queue and are freed
    // through the virtual destructor.
    struct Held {
        virtual ~Held() = default;
    };
    template <class T>
    struct HeldOf final : Held {
        explicit HeldOf(T v) : value(std::move(v)) {}
        T value;
    };

    void Free(std::unique_ptr<Held> object) {
        std::unique_lock lock(m_lock);
        // The thread starts with the first object, so an agent that never receives has none. If it
        // could not be started, the next call tries again.
        if (!m_stop && !m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                // No thread: freed here, as before.
            }
        }
        if (m_stop || !m_thread.joinable()) {
            // Freed outside the lock, since the destructor may take long and others need the lock
            // meanwhile. This path also serves objects that arrive after Finish.
            lock.unlock();
            object.reset();
            return;
        }
        m_waiting.push_back(std::move(object));
        m_wake.notify_one();
    }

    void Run() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
            if (m_waiting.empty()) return;  // stopping, all freed
            std::unique_ptr<Held> object = std::move(m_waiting.front());
            m_waiting.pop_front();
            // Released while the object is destroyed, so a receive handing over its next listing
            // does not wait for the slow freeing of this one.
            lock.unlock();
            object.reset();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Held>> m_waiting;  // guarded by m_lock
    bool m_stop = false;                          // guarded by m_lock
    std::thread m_thread;
};

TMobileAgent::TMobileAgent()
    : m_freeing(std::make_unique<TDeferredFree>()), m_work(std::make_unique<TQueueTaskWork>()) {
    SetMessageHandler(kSendCallMessage, [](WPARAM w, LPARAM) {
        // The first message parameter carries the address of the record on SendCall's stack, so it
        // is valid only while that call is waiting.
        auto* record = reinterpret_cast<const TSendCallRecord*>(w);
        if (record && record->proc && *record->proc) (*record->proc)(record->data, record->target);
        return LRESULT(0);
    });
}

TMobileAgent::~TMobileAgent() {
    Shutdown();
}

// Runs once, however often it is called: TMobileAgentX calls it from its own destructor and the
// base destructor calls it again.
void TMobileAgent::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // This runs from destructors, so nothing may escape. The pointers are cleared below even when
    // detaching the driver failed.
    try {
        AttachDriver(nullptr);
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> guard(m_driverLock);
        m_mobile = nullptr;
        m_driverObject = nullptr;
    }
    // Stop first, so the running task ends at its next report; then release a
    // hand-over it may be waiting in, then wait for it.
    if (m_work) m_work->Terminate();
    DestroyHandle();
    // Comes before m_freeing is finished, because a receive still running may hand its collection
    // over until it ends.
    m_work.reset();
    // No receive frees its collection any more: the ones waiting go now.
    if (m_freeing) m_freeing->Finish();
}

HRESULT TMobileAgent::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IMobileEvents::kIid) {
        *out = static_cast<IMobileEvents*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

void TMobileAgent::CreateDriver(std::u16string_view progId) {
    {
        std::lock_guard<std::mutex> guard(m_driverLock);
        m_driverObject = nullptr;
    }
    ComPtr<IUnknown> object;
    ComPtr<IMobile> mobile;
    try {
        // Creating may fail after the object itself was made. It is then kept in m_driverObject
        // before the failure goes on to the caller. The lock is not held during the creation.
        mobile = CreateMobileDriver(progId, &object);
    } catch (...) {
        std::lock_guard<std::mutex> guard(m_driverLock);
        m_driverObject = object;
        throw;
    }
    {
        std::lock_guard<std::mutex> guard(m_driverLock);
        m_driverObject = object;
    }
    AttachDriver(std::move(mobile));
}

void TMobileAgent::AttachDriver(ComPtr<IMobile> mobile) {
    std::lock_guard<std::mutex> guard(m_driverLock);
    // Exchanges m_mobile under the lock, so Mobile sees either the old driver or the new one; a
    // null driver detaches the present one.
    AttachMobileDriver(m_mobile, std::move(mobile), this);
}

// Returns a counted pointer rather than a reference to the member, so a task in the middle of a
// driver call keeps its driver alive when another one is attached.
ComPtr<IMobile> TMobileAgent::Mobile() const {
    std::lock_guard<std::mutex> guard(m_driverLock);
    return m_mobile;
}

// Turns a missing driver into an exception, so the operations can call through the result without
// a test and end like any other failed task.
ComPtr<IMobile> TMobileAgent::Driver() const {
    ComPtr<IMobile> mobile = Mobile();
    if (!mobile) throw ComError(E_POINTER, u"No phone driver is loaded.");
    return mobile;
}

bool TMobileAgent::StartDriver() {
    const std::u16string progId = SettingsFile().ReadStringW(u"system", u"MobileAgent", u"");
    // The handler covers the options as well as the creation, so an option the driver refuses
    // gives the same message as a missing driver. Only a failing Open is told apart, inside
    // ApplyDriverOptions.
    try {
        CreateDriver(progId);
        return ApplyDriverOptions();
    } catch (const std::exception&) {
        ShowMsgFmt(u"E_MobileAgent_Not_Register", progId);
        return false;
    }
}

bool TMobileAgent::ApplyDriverOptions() {
    ComPtr<IMobile> driver = Driver();
    // Parameters are set while the driver is closed, and it is opened again once all of them are
    // in.
    driver->Close();
    WStringList options;
    SettingsFile().ReadSectionValuesW(u"Option", options);
    for (const auto& line : options) {
        // Splits at the first "=", so a value may contain more of them: a=b=c sets a to b=c. Lines
        // without one are skipped.
        std::size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) continue;
        CheckHr(driver->SetParam(line.substr(0, eq), line.substr(eq + 1)));
    }
    // The two port parameters are set after the loop, so they come later than any entry of the
    // same name in the section.
    CheckHr(driver->SetParam(u"PortType", ConnectionPortType()));
    CheckHr(driver->SetParam(u"PortValue",
                             SettingsFile().ReadStringW(u"Option", u"com_value", u"COM1")));
    try {
        driver->Open();
    } catch (const std::exception&) {
        ShowMsg(u"E_Start");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Driver events

void TMobileAgent::Connected() {
    // The flag changes before the handler is called, so a handler that looks at it finds the new
    // state.
    m_connected = true;
    if (OnConnected) OnConnected(*this);
}

void TMobileAgent::Disconnected() {
    m_connected = false;
    if (OnDisconnected) OnDisconnected(*this);
}

void TMobileAgent::Progress(const std::u16string& text, std::int32_t percent) {
    try {
        if (m_work) m_work->Progress(TranslateIfKey(text), percent);
    } catch (...) {
        // The sink must not throw into the driver; a cancel ends the task at
        // the agent's own next report.
    }
}

void TMobileAgent::NewSMS() {
    if (OnNewSMS) OnNewSMS(*this);
}

// ---------------------------------------------------------------------------
// Queueing

TWorkMethod TMobileAgent::FindOperation(std::u16string_view name) {
    for (const auto& op : kOperations) {
        if (EqualsNoCase(name, op.name)) {
            TOperation code = op.code;
            // The method holds a bare pointer to the agent, so no task may outlive it; Shutdown
            // sees to that by destroying the queue. An unknown name gives an empty method instead
            // of an error.
            return [this, code](TCustomWork& w, TPublishedObject* a) { (this->*code)(w, a); };
        }
    }
    return {};
}

void TMobileAgent::QueueOperation(std::u16string_view key, std::u16string_view name,
                                  bool showProgress, TPublishedObject* argument) {
    QueueCall(key, argument, showProgress, FindOperation(name));
}

void TMobileAgent::QueueCall(std::u16string_view title, TPublishedObject* argument,
                             bool showProgress, TWorkMethod method) {
    m_work->AddTask(TranslateIfKey(title), std::move(method), argument, showProgress);
}

void TMobileAgent::QueueConnect() {
    QueueCall(u"connected", nullptr, false, FindOperation(u"mobile_connect"));
}

void TMobileAgent::QueueDisconnect() {
    QueueCall(u"stop", nullptr, false, FindOperation(u"mobile_disconnect"));
}

// ---------------------------------------------------------------------------
// Virtual steps

void TMobileAgent::ProcessStart(const std::u16string& key) {
    m_work->StartNotice(key);
    if (OnProcessStart) OnProcessStart(*this);
}

void TMobileAgent::ProcessEnd(const std::u16string& key) {
    m_work->EndNotice(key);
    if (OnProcessEnd) OnProcessEnd(*this);
}

void TMobileAgent::ReportProgress(const std::u16string& key, int percent) {
    m_work->Progress(key, percent);
}

void TMobileAgent::DeliverResult(TPublishedObject* target, const Variant& values) {
    StoreResult(target, values, true);
}

void TMobileAgent::AppendResult(TPublishedObject* target, const Variant& values) {
    StoreResult(target, values, false);
}

// Here the procedure runs at once on the calling thread; TMobileAgentX overrides this to run it on
// the UI thread. Either way it has finished on return, so callers may pass addresses of locals.
void TMobileAgent::CallInUIThread(TPublishedObject* target, const TUIProc& proc, void* data) {
    if (proc) proc(data, target);
}

void TMobileAgent::SendCall(TPublishedObject* target, const TUIProc& proc, void* data) {
    // The record holds only pointers and lies on this stack, which is enough because Send returns
    // after the handler has run. Unlike CallInUIThread, this goes through a message in the base
    // class too.
    TSendCallRecord record{target, &proc, data};
    Send(kSendCallMessage, reinterpret_cast<WPARAM>(&record));
}

// A delivered result replaces the contents and can be refused: if the handler clears setResult or
// there is no target, nothing is stored and OnAfterSetResult is not called. An appended result is
// added without clearing and cannot be refused; the handler's answer is merely passed on, and
// OnAfterSetResult is called even without a target.
void TMobileAgent::StoreResult(TPublishedObject* target, const Variant& values, bool refusable) {
    bool setResult = true;
    if (OnBeforeSetResult) OnBeforeSetResult(target, values, setResult);
    if (refusable && (!setResult || !target)) return;
    if (TeContentCollection* collection = AsCollection(target)) {
        if (refusable) collection->Clear();
        collection->SetResult(values);
    }
    if (OnAfterSetResult) OnAfterSetResult(target, values, setResult);
}

void TMobileAgent::EnsureConnected() {
    CheckHr(Driver()->Connect());
}

// The common frame of most operations: the steps run between the start and end notices, and a
// failure is passed on after the same clean-up as a success. Bracketed ones also hold the
// collection between BeginProcess and EndProcess.
void TMobileAgent::RunFrame(TPublishedObject* argument, bool bracketed, const char16_t* startKey,
                            const char16_t* endKey,
                            const std::function<void(TeContentCollection*)>& steps,
                            const std::function<void(TeContentCollection*)>& before) {
    TeContentCollection* collection = AsCollection(argument);
    auto cleanUp = [&] {
        // EndProcess needs the collection, so it must come before the freeing. After that the
        // collection pointer may be dangling and is not used again.
        if (bracketed && collection) collection->EndProcess();
        FreeIfAutoFree(argument);
        ProcessEnd(endKey);
    };
    if (bracketed && collection) collection->BeginProcess();
    try {
        if (before) before(collection);
        ProcessStart(startKey);
        steps(collection);
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}

// ---------------------------------------------------------------------------
// Published operations

void TMobileAgent::mobile_connect(TCustomWork&, TPublishedObject*) {
    EnsureConnected();
}

void TMobileAgent::mobile_disconnect(TCustomWork&, TPublishedObject*) {
    Driver()->Close();
}

// Sends the collection's SMS one by one and files each before going on to the next. When one
// fails, those before it are already filed and those after it are untouched.
void TMobileAgent::Send_sms(TCustomWork&, TPublishedObject* argument) {
    TeContentCollection* collection = AsCollection(argument);
    auto cleanUp = [&] {
        m_sending = 0;
        if (collection) collection->EndProcess();
        FreeIfAutoFree(argument);
        ProcessEnd(u"M_SMS_send");
    };
    if (collection) collection->BeginProcess();
    try {
        VARIANT_BOOL statusReport = VARIANT_FALSE, saveCopy = VARIANT_FALSE;
        if (collection) {
            statusReport = PropertyOf(collection, u"StatusReport").ToVariantBool();
            saveCopy = PropertyOf(collection, u"SaveCopy").ToVariantBool();
        }
        ProcessStart(u"M_SMS_Send");
        m_sending = 2;
        EnsureConnected();
        const int count = collection ? collection->RecordCount() : 0;
        // An empty collection sends nothing (and must not divide by zero).
        if (count > 0) {
            // Whole numbers: three SMS give a step of 23 and reports at 20, 43 and 66 percent.
            // With more than 70 the step is 0 and the report stays at 20. It never reaches 90.
            const int step = 70 / count;
            TPhoneCopies copies;  // read at the first marked SMS
            collection->First();
            for (int i = 0; !collection->Eof(); ++i) {
                // The record is loaded in the UI step, which returns when it is done, so the
                // values read next belong to this SMS.
                CallInUIThread(
                    collection, [](void*, TPublishedObject* t) { AsCollection(t)->LoadCurrent(); },
                    nullptr);
                const std::u16string mobile = collection->GetValue(u"Mobile").ToText();
                const std::u16string content = collection->GetValue(u"Content").ToText();
                WriteLog(u"sending sms:" + mobile + u"  " + content);
                ReportProgress(FormatMsg(u"M_SMS_sending", mobile), 20 + i * step);
                // An SMS bearing a mark may have gone before the last send
                // ended (the mail client killed after the radio sent, before
                // the SMS was filed): the phone's copy in Sent Items tells.
                // Without SaveCopy the phone keeps none, nothing can tell, and
                // such an SMS is sent again.
                const auto* sms = dynamic_cast<const TSMSItem*>(collection->CurrentItem());
                const double started = sms ? sms->SendStarted : 0;
                if (started != 0 && saveCopy != VARIANT_FALSE &&
                    PhoneKeptCopy(mobile, content, started, copies)) {
                    WriteLog(u"sent before, found in the phone's Sent Items:" + mobile + u"  " +
                             content);
                } else {
                    double now = NowOle();
                    // Marked before the phone is asked to send: if the program ends during the
                    // call, the mark remains and the next send looks for the copy first.
                    CallInUIThread(collection, MarkCurrentSending, &now);
                    try {
                        CheckHr(Driver()->SendSMS(mobile, content, statusReport, saveCopy));
                    } catch (const ComError& e) {
                        // The phone did not send it to everyone: a mark left
                        // would let the next send take a copy for success.
                        if (e.Hr() != kE_SEND_UNCONFIRMED) {
                            double never = 0;
                            // A failure to take the mark away is swallowed, so that the error
                            // reported to the caller is the one from sending.
                            try {
                                CallInUIThread(collection, MarkCurrentSending, &never);
                            } catch (const std::exception&) {
                            }
                        }
                        throw;
                    }
                }
                CallInUIThread(
                    collection,
                    [](void*, TPublishedObject* t) {
                        TeContentCollection* c = AsCollection(t);
                        // Done both for an SMS just sent and for one found to have gone before.
                        // Next belongs to the same step: without it the loop would take the same
                        // SMS again.
                        c->Edit();
                        c->SetValue(u"FolderId", Variant(2));
                        c->SetValue(u"TypeId", Variant(2));
                        c->Post();
                        c->Next();
                    },
                    nullptr);
            }
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}

// Tells whether copies in Sent Items cover every recipient of this SMS, and claims the copies it
// used so that they cannot vouch for another one.
bool TMobileAgent::PhoneKeptCopy(const std::u16string& mobile, const std::u16string& content,
                                 double started, TPhoneCopies& copies) {
    const std::vector<std::u16string> wanted = RecipientAddresses(mobile);
    // Without any address nothing can be matched, so the SMS counts as not sent.
    if (wanted.empty()) return false;
    // The whole folder, newest first, once a send: a listing by time gives
    // the oldest SMS after the time when there are more than it brings.
    if (!copies.read) {
        Variant data;
        CheckHr(Driver()->ReadFolderSMS(kFolderSent, &data));
        TransportToCollection(data, copies.sent);
        copies.read = true;
    }
    // A long recipient list went in parts, each with a copy of its own.
    std::set<std::u16string> covered;
    // Collected apart from the claimed ones, because copies that cover only some of the recipients
    // must not be claimed.
    std::vector<std::u16string> used;
    for (int i = 0; i < copies.sent.Count(); ++i) {
        const TSMSItem& copy = *copies.sent.SMS(i);
        // The margin is one minute: for a send marked at 12:00:00, a copy stamped 11:59:10 counts
        // and one stamped 11:58:50 does not. Skipping claimed copies means that two equal SMS to
        // one number need two copies.
        if (copy.Content != content || copy.DateTime < started - kSendMarkMargin ||
            copies.claimed.count(copy.ID))
            continue;
        bool useful = false;
        for (const std::u16string& address : RecipientAddresses(copy.Mobile)) {
            if (!std::binary_search(wanted.begin(), wanted.end(), address)) continue;
            // The insertion stands first so that it happens for each address, even when the copy
            // is already known to be useful. A copy that adds no new address stays free for
            // another SMS with the same text.
            useful = covered.insert(address).second || useful;
        }
        if (useful) used.push_back(copy.ID);
    }
    // Only wanted addresses get into the set, so equal sizes mean equal sets. With copies for A
    // and B but none for C, the answer is no and the whole SMS is sent again.
    if (covered.size() != wanted.size()) return false;
    copies.claimed.insert(used.begin(), used.end());
    return true;
}

// Reads a folder from a start time on, page by page. The worker lists the first page itself; when
// more follow, a second thread lists them while this one waits for the storing. Each page is
// appended, so pages stored before a failure are kept.
void TMobileAgent::Receive_sms(TCustomWork&, TPublishedObject* argument) {
    TeContentCollection* collection = AsCollection(argument);
    auto cleanUp = [&] {
        if (collection) collection->EndProcess();
        if (collection && collection->AutoFree() && m_freeing) {
            // The exchange empties the argument, so ownership passes to the freeing thread and
            // nothing here touches the collection afterwards. EndProcess has to come before it.
            m_freeing->Free(std::unique_ptr<TPublishedObject>(std::exchange(argument, nullptr)));
        } else {
            FreeIfAutoFree(argument);
        }
        ProcessEnd(u"M_sms_receive");
    };
    if (collection) collection->BeginProcess();
    try {
        double startTime;
        try {
            startTime = PropertyOf(argument, u"StartTime").ToDouble();
        } catch (const VariantError&) {
            // No StartTime, or one that is not a number, means almost everything: at 46023.5 the
            // receive starts from 45023.5.
            startTime = NowOle() - kReceiveAllDays;
        }
        if (DebugEnabled()) {
            std::u16string path, folder;
            try {
                Variant p = PropertyOf(argument, u"FolderPath");
                if (!p.IsNull()) path = p.ToText();
                folder = IntToWide(PropertyOf(argument, u"Folder").ToInt32());
            } catch (const VariantError&) {
            }
            DebugLog(u"receive " + path + u" id:" + folder + DateTimeText(startTime));
        }
        ProcessStart(u"M_SMS_receive");
        EnsureConnected();
        // Unlike in the log lines above, a folder that cannot be converted is not tolerated here
        // and ends the receive.
        const std::int32_t folder = PropertyOf(argument, u"Folder").ToInt32();
        ReportProgress(u"M_SMS_receiving", 20);
        auto list = [this, folder](double from) {
            Variant sms;
            CheckHr(Driver()->ReadSMSByTime(folder, from, &sms));
            return sms;
        };
        Variant sms = list(startTime);
        // A listing cut at the driver's limit is followed by the next ones,
        // which the phone prepares while the earlier ones are being stored.
        auto* smsCollection = dynamic_cast<TSMSCollection*>(collection);
        // The function uses smsCollection without a test, which holds because the lister is
        // started only when there is one. The lister is local to this block, so it is joined
        // before cleanUp gives the collection away, also after an exception.
        ListingsAhead ahead(list, [smsCollection](const Variant& page, double from, double& next) {
            return smsCollection->NextListing(page, from, next);
        });
        bool listingAhead = false;
        for (;;) {
            double next = 0;
            const bool more = smsCollection && smsCollection->ReceiveOnFrom(sms, startTime, next);
            // Started at the first page that has a successor, from the time that page gives. If no
            // thread could be had, each later page tries again, and until then the worker lists
            // for itself.
            if (more && !listingAhead) listingAhead = ahead.Start(next);
            // An earlier page that could not be stored ends the receive with
            // this one: what was listed beyond it is left for the next.
            if (!more) ahead.Stop();
            AppendResult(argument, sms);
            if (!more) break;
            try {
                // The next page is fetched before the exchange takes place, so a failure leaves
                // the present page in place. The stored page comes out of the exchange and goes to
                // the freeing thread.
                Variant filed = std::exchange(sms, listingAhead ? ahead.Next() : list(next));
                if (m_freeing) m_freeing->Free(std::move(filed));
            } catch (...) {
                // What came is stored; an empty last page ends the receive
                // as any other (its alert, for what was filed) before the
                // failure is reported.
                try {
                    const Variant none;
                    double unused = 0;
                    smsCollection->ReceiveOnFrom(none, next, unused);
                    AppendResult(argument, none);
                } catch (...) {
                }
                throw;
            }
            // The next round must judge its page by the time that page was listed from.
            startTime = next;
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}

void TMobileAgent::Receive_NewSMS(TCustomWork&, TPublishedObject* argument) {
    RunFrame(argument, false, u"M_Receive_NewSMS", u"M_Receive_NewSMS", [&](TeContentCollection*) {
        EnsureConnected();
        ReportProgress(u"M_Receive_NewSMS", 30);
        Variant sms;
        CheckHr(Driver()->ReadUnreadSMS(0, &sms));
        // Appended, so the new SMS join what the collection already holds.
        AppendResult(argument, sms);
    });
}

void TMobileAgent::Sync_SMSFolders(TCustomWork&, TPublishedObject* argument) {
    RunFrame(argument, false, u"M_SMS_SyncFolders", u"M_SMS_SyncFolders",
             [&](TeContentCollection*) {
                 std::u16string list;
                 CheckHr(Driver()->GetFolderList(&list));
                 std::u16string map = Join(DeviceFolderListToMap(list), u"\r\n");
                 DebugLog(u"get mobile folders:" + map);
                 // The map is a local passed by address, which works because the call returns only
                 // after the handler is done. Sync_SMSFolders2 stores the same text in the
                 // argument instead.
                 CallInUIThread(
                     nullptr,
                     [this](void* data, TPublishedObject*) {
                         if (OnApplyDeviceFolderList)
                             OnApplyDeviceFolderList(*static_cast<std::u16string*>(data));
                     },
                     &map);
             });
}

void TMobileAgent::Sync_SMSFolders2(TCustomWork&, TPublishedObject* argument) {
    RunFrame(argument, false, u"M_SMS_SyncFolders", u"M_SMS_SyncFolders",
             [&](TeContentCollection*) {
                 std::u16string list;
                 CheckHr(Driver()->GetFolderList(&list));
                 std::u16string map = Join(DeviceFolderListToMap(list), u"\r\n");
                 DebugLog(u"get mobile folders:" + map);
                 AppendResult(argument, Variant(map));
             });
}

void TMobileAgent::Refresh_sms(TCustomWork& sender, TPublishedObject* argument) {
    RunFrame(argument, true, u"M_Refresh_sms_start", u"M_Refresh_sms_end",
             [&](TeContentCollection*) {
                 EnsureConnected();
                 ReportProgress(u"M_Update_SMS", 20);
                 // Local changes go to the phone first, because the result delivered at the end
                 // clears the collection and would drop them. It is called directly and so runs
                 // inside this frame.
                 Update_sms(sender, argument);
                 ReportProgress(u"M_Get_SMS", 50);
                 Variant sms;
                 CheckHr(Driver()->ReadFolderSMS(0, &sms));
                 ReportProgress(u"M_Get_SMS", 85);
                 DeliverResult(argument, sms);
             });
}

void TMobileAgent::Update_sms(TCustomWork&, TPublishedObject* argument) {
    if (!argument) return;
    CheckHr(Driver()->UpdateSMS(TransportOf(argument)));
}

void TMobileAgent::Sync_sms(TCustomWork&, TPublishedObject* argument) {
    bool hasItems = false;
    RunFrame(
        argument, true, u"M_Sync_sms", u"M_Sync_sms",
        [&](TeContentCollection*) {
            EnsureConnected();
            ReportProgress(u"M_Sync_sms", 20);
            const std::int32_t folder = PropertyOf(argument, u"Folder").ToInt32();
            Variant result;
            CheckHr(Driver()->SyncSMS(folder, TransportOf(argument),
                                      hasItems ? VARIANT_TRUE : VARIANT_FALSE, &result));
            ReportProgress(u"M_Sync_sms", 85);
            DeliverResult(argument, result);
        },
        [&](TeContentCollection* collection) {
            // Counted after BeginProcess but before the start notice, and handed to the driver
            // with the contents. Null or another kind of object counts as having no items.
            hasItems = collection && collection->RecordCount() > 0;
        });
}

// First writes the argument's changes to the phone with the given update method, then reads the
// contacts of the given kind and replaces the argument's contents with them. If the update fails,
// nothing is read and the contents stay.
void TMobileAgent::RefreshContacts(TPublishedObject* argument, const char16_t* startKey,
                                   const char16_t* endKey, const char16_t* updateKey,
                                   const char16_t* getKey, const char16_t* kind, int getPercent,
                                   void (TMobileAgent::*update)(TCustomWork&, TPublishedObject*),
                                   TCustomWork& sender) {
    RunFrame(argument, false, startKey, endKey, [&](TeContentCollection*) {
        EnsureConnected();
        ReportProgress(updateKey, 20);
        (this->*update)(sender, argument);
        ReportProgress(getKey, getPercent);
        Variant contacts;
        CheckHr(Driver()->ReadContacts(kind, &contacts));
        DeliverResult(argument, contacts);
    });
}

void TMobileAgent::Refresh_contact(TCustomWork& sender, TPublishedObject* argument) {
    RefreshContacts(argument, u"M_Get_Contact", u"M_Get_Contact", u"M_Get_Contact",
                    u"M_Get_Contact", u"vCard", 50, &TMobileAgent::Update_contact, sender);
}

void TMobileAgent::Refresh_contact_ME(TCustomWork& sender, TPublishedObject* argument) {
    RefreshContacts(argument, u"M_Refresh_Contact_ME_Start", u"M_Refresh_Contact_ME_Start_END",
                    u"M_Update_Contact_ME", u"M_GetContact_ME", u"ME", 60,
                    &TMobileAgent::Update_contact_AT, sender);
}

void TMobileAgent::Refresh_contact_SM(TCustomWork& sender, TPublishedObject* argument) {
    RefreshContacts(argument, u"M_GetContact_SM_Start", u"M_GetContact_SM_End",
                    u"M_Update_Contact_SM", u"M_GetContact_SM", u"SM", 60,
                    &TMobileAgent::Update_contact_AT, sender);
}

void TMobileAgent::Refresh_contact_vCard(TCustomWork& sender, TPublishedObject* argument) {
    RefreshContacts(argument, u"M_GetContact_vCard_Start", u"M_GetContact_vCard_End",
                    u"M_Update_Contact_vCard", u"M_GetContact_vCard", u"vCard", 50,
                    &TMobileAgent::Update_contact_vCard, sender);
}

// Goes through the records with one driver call for each change: of the statuses 0, 1, 2 and 3,
// the first and last are written, 2 is deleted and 1 is passed over. A failure leaves the earlier
// changes made. It has no frame of its own.
void TMobileAgent::Update_contact(TCustomWork&, TPublishedObject* argument) {
    TeContentCollection* collection = AsCollection(argument);
    if (!collection) return;
    collection->First();
    while (!collection->Eof()) {
        // A record without "Status" fails the conversion and ends the operation.
        const std::int32_t status = collection->GetValue(u"Status").ToInt32();
        if (status == 0 || status == 3)
            CheckHr(Driver()->WriteContacts(RecordToTransport(*collection)));
        else if (status == 2)
            CheckHr(Driver()->DeleteContactRecords(RecordToTransport(*collection)));
        collection->Next();
    }
}

void TMobileAgent::Update_contact_vCard(TCustomWork& sender, TPublishedObject* argument) {
    Update_contact(sender, argument);
}

void TMobileAgent::Update_contact_AT(TCustomWork&, TPublishedObject* argument) {
    if (!argument) return;
    // Hands the whole argument over in one call and looks at no status, unlike Update_contact.
    CheckHr(Driver()->WriteContacts(TransportOf(argument)));
}

void TMobileAgent::Export_contact(TCustomWork&, TPublishedObject* argument) {
    // Checked before the frame, so a null argument causes no start or end notice. An argument that
    // is not a collection does get them, but nothing is written.
    if (!argument) return;
    RunFrame(argument, false, u"M_Export_Contact", u"M_Export_Contact",
             [&](TeContentCollection* collection) {
                 EnsureConnected();
                 ReportProgress(u"M_Export_Contact", 20);
                 if (collection)
                     CheckHr(Driver()->WriteContacts(CollectionToTransport(*collection)));
             });
}

void TMobileAgent::Delete_contact(TCustomWork&, TPublishedObject* argument) {
    RunFrame(argument, false, u"M_Delete_Contact", u"M_Delete_Contact", [&](TeContentCollection*) {
        EnsureConnected();
        ReportProgress(u"M_Delete_Contact", 20);
        // Names the kind of contacts only: the argument's records are not consulted, and the
        // argument is here just for the frame to free.
        CheckHr(Driver()->DeleteContacts(u"vCard"));
    });
}

void TMobileAgent::ReLoad_pstFile(TCustomWork&, TPublishedObject*) {
    SendCall(
        nullptr,
        [this](void*, TPublishedObject*) {
            if (OnReloadSMSDataFile) OnReloadSMSDataFile();
        },
        nullptr);
}

// ---------------------------------------------------------------------------
// TMobileAgentX

TMobileAgentX::TMobileAgentX() {
    // The messages carry nothing; what they work on is in the pending fields. A message that
    // arrives when none is set does nothing.
    SetMessageHandler(kDeliverResultMessage, [this](WPARAM, LPARAM) {
        if (m_pendingValues) StoreResult(m_pendingTarget, *m_pendingValues, true);
        return LRESULT(0);
    });
    SetMessageHandler(kAppendResultMessage, [this](WPARAM, LPARAM) {
        if (m_pendingValues) StoreResult(m_pendingTarget, *m_pendingValues, false);
        return LRESULT(0);
    });
    SetMessageHandler(kCallInUIThreadMessage, [this](WPARAM, LPARAM) {
        if (m_pendingProc && *m_pendingProc) (*m_pendingProc)(m_pendingData, m_pendingTarget);
        return LRESULT(0);
    });
}

TMobileAgentX::~TMobileAgentX() {
    // Must happen here and not only in the base: a running task may still call the overrides
    // below, which use fields of this class that are gone once this destructor has ended.
    Shutdown();
}

// Keeps only the address of the caller's values, so Send has to wait for the handler. There is one
// set of pending fields, so only one hand-over may be under way at a time.
void TMobileAgentX::DeliverResult(TPublishedObject* target, const Variant& values) {
    m_pendingTarget = target;
    m_pendingValues = &values;
    Send(kDeliverResultMessage);
    m_pendingValues = nullptr;
}

void TMobileAgentX::AppendResult(TPublishedObject* target, const Variant& values) {
    m_pendingTarget = target;
    m_pendingValues = &values;
    Send(kAppendResultMessage);
    m_pendingValues = nullptr;
}

void TMobileAgentX::CallInUIThread(TPublishedObject* target, const TUIProc& proc, void* data) {
    m_pendingTarget = target;
    m_pendingProc = &proc;
    m_pendingData = data;
    Send(kCallInUIThreadMessage);
    // Cleared because both point to objects of the caller, which may be gone as soon as this
    // returns.
    m_pendingProc = nullptr;
    m_pendingData = nullptr;
}

}  // namespace plx
