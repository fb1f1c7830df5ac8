// Reference-counted interfaces, the smart pointer that holds them, the class
// factory, thread-local error information and the exception that carries a
// failing HRESULT inside C++ code.
//
// Interfaces are C++ abstract classes deriving from IUnknown. Each interface
// names its identifier as `static constexpr IID kIid`, which ComPtr::As and
// ComObject use. Reference counts are atomic: an object may be reached from
// several threads, as the Parts expect of drivers and links.
//
// Process-wide state (error information, running objects, loaded servers)
// lives in libplxcom.so; nothing in these headers keeps state of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Guid.h"
#include "HResult.h"

struct IUnknown {
    static constexpr IID kIid = plx::MakeGuid("00000000-0000-0000-c000-000000000046");
    // On success *out holds an added reference; on failure *out is null.
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;  // objects go away through Release only
};

struct IClassFactory : IUnknown {
    static constexpr IID kIid = plx::MakeGuid("00000001-0000-0000-c000-000000000046");
    // outer must be null (no aggregation: CLASS_E_NOAGGREGATION). A class that
    // lacks iid gives E_NOINTERFACE and creates nothing lasting.
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;
inline constexpr GUID GUID_NULL = {};

namespace plx {

constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9u);
constexpr HRESULT CO_E_OBJNOTCONNECTED = MakeHResult(0x800401FDu);

// Holds one reference. Copy adds a reference, move hands it over.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference to p (the caller keeps its own).
    ComPtr(T* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& o)
        : ComPtr(static_cast<T*>(o.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // Takes over a reference the caller already owns (no AddRef).
    static ComPtr Attach(T* p) {
        ComPtr r;
        r.m_p = p;
        return r;
    }
    // Hands the reference to the caller, who must Release it.
    T* Detach() { return std::exchange(m_p, nullptr); }

    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    // For out parameters: releases what is held and gives the slot.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

    // QueryInterface for U::kIid. out is emptied on failure.
    template <class U>
    HRESULT As(ComPtr<U>& out) const {
        if (!m_p) {
            out.Reset();
            return E_POINTER;
        }
        return m_p->QueryInterface(U::kIid, out.PutVoid());
    }
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> r;
        As(r);
        return r;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

// Error information: what the thread's last failing COM-style call left for
// its caller. Thread-local; each thread sees only what it set itself.
struct ErrorInfo {
    std::u16string description;
    std::u16string source;  // usually the ProgID of the failing class
    IID iid{};              // the interface whose method failed; GUID_NULL when none
};

// Replaces the calling thread's error information.
void SetErrorInfo(const ErrorInfo& info);
void ClearErrorInfo();
// Takes the calling thread's error information: true and fills out when
// there was some; the thread's slot is empty afterwards.
bool GetErrorInfo(ErrorInfo& out);

// A standard message for well-known results ("Unspecified error", "Class not
// registered", ...), else "Error 0x%08X".
std::u16string HResultText(HRESULT hr);

// A failing HRESULT with its description, for C++ code between boundaries.
// what() is the description in UTF-8.
class ComError : public std::runtime_error {
public:
    ComError(HRESULT hr, std::u16string description, std::u16string source = {},
             const IID& iid = GUID_NULL);
    HRESULT Hr() const { return m_hr; }
    const std::u16string& Description() const { return m_description; }
    const std::u16string& Source() const { return m_source; }
    const IID& Iid() const { return m_iid; }

private:
    HRESULT m_hr;
    std::u16string m_description;
    std::u16string m_source;
    IID m_iid;
};

// Boundary, outgoing: records e as the thread's error information (its own
// source and interface, or the given ones when e has none) and returns its
// HRESULT, which is never a success (a success code in e becomes E_FAIL).
HRESULT ReportComError(const ComError& e, std::u16string_view source = {},
                       const IID& iid = GUID_NULL);
// The same for a plain message: error information with it, returns hr.
HRESULT ReportError(HRESULT hr, std::u16string_view description, std::u16string_view source = {},
                    const IID& iid = GUID_NULL);

// Boundary, incoming: when hr is a failure, throws ComError with the thread's
// error information (taken, so it is cleared), or HResultText(hr) when there
// is none. Returns hr otherwise.
HRESULT CheckHr(HRESULT hr);

// Runs body at an interface method's edge: clears stale error information,
// turns a ComError into its HRESULT, any other std::exception into E_FAIL and
// anything else into E_UNEXPECTED, each with error information naming source
// and iid. body returns HRESULT or void (void means S_OK).
template <class F>
HRESULT ComBoundary(std::u16string_view source, const IID& iid, F&& body) noexcept;

// Implements IUnknown for the listed interfaces (each with a kIid). Derive a
// class from ComObject<IA, IB>, implement the interface methods, create it
// with MakeComObject. QueryInterface answers IUnknown and each listed
// interface; override QueryInterfaceExtra for more (base interfaces, for one).
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (void)((Interfaces::kIid == iid ? (*out = static_cast<Interfaces*>(this), true)
                                            : false) ||
                   ...);
            if (!*out) *out = QueryInterfaceExtra(iid);
        }
        if (!*out) return E_NOINTERFACE;
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override {
        std::uint32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    // Further interfaces: return the matching IUnknown-derived pointer of
    // this object (without AddRef) or null.
    virtual IUnknown* QueryInterfaceExtra(const IID&) { return nullptr; }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<std::uint32_t> m_refs{0};
};

// new T(args...) held by a ComPtr (reference count 1).
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// ----------------------------------------------------------------------------

namespace detail {
HRESULT BoundaryUnknownError(std::u16string_view source, const IID& iid) noexcept;
HRESULT BoundaryStdError(const std::exception& e, std::u16string_view source,
                         const IID& iid) noexcept;
HRESULT BoundaryComError(const ComError& e, std::u16string_view source, const IID& iid) noexcept;
}  // namespace detail

template <class F>
HRESULT ComBoundary(std::u16string_view source, const IID& iid, F&& body) noexcept {
    try {
        ClearErrorInfo();
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (const ComError& e) {
        return detail::BoundaryComError(e, source, iid);
    } catch (const std::exception& e) {
        return detail::BoundaryStdError(e, source, iid);
    } catch (...) {
        return detail::BoundaryUnknownError(source, iid);
    }
}

}  // namespace plx
