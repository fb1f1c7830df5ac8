/*
 * Passes failure details between COM-style calls through one thread-local slot. Outgoing,
 * ReportError stores description, source and interface there and hands back the bare HRESULT;
 * incoming, CheckHr turns a failing HRESULT into a ComError, taking the slot's content. Both sides
 * must run on the same thread, and details can be taken once, before a later report replaces them.
 * The detail functions do the outgoing step for ComBoundary without letting an exception out.
 */
#include "Unknown.h"

#include <optional>

#include "SafeFormat.h"
#include "WideText.h"

namespace plx {

namespace {
// One slot per thread, in this shared library only, so that a server module
// and its caller in one process share it.
thread_local std::optional<ErrorInfo> t_errorInfo;
}  // namespace

void SetErrorInfo(const ErrorInfo& info) {
    t_errorInfo = info;
}

void ClearErrorInfo() {
    t_errorInfo.reset();
}

bool GetErrorInfo(ErrorInfo& out) {
    if (!t_errorInfo) return false;
    out = std::move(*t_errorInfo);
    // A moved-from optional still counts as filled: without the reset the next call would return
    // true again.
    t_errorInfo.reset();
    return true;
}

std::u16string HResultText(HRESULT hr) {
    switch (hr) {
        case S_OK:
            return u"The operation completed successfully";
        case E_FAIL:
            return u"Unspecified error";
        case E_NOTIMPL:
            return u"Not implemented";
        case E_NOINTERFACE:
            return u"No such interface supported";
        case E_POINTER:
            return u"Invalid pointer";
        case E_ABORT:
            return u"Operation aborted";
        case E_UNEXPECTED:
            return u"Catastrophic failure";
        case E_ACCESSDENIED:
            return u"Access is denied";
        case E_HANDLE:
            return u"The handle is invalid";
        case E_OUTOFMEMORY:
            return u"Not enough memory";
        case E_INVALIDARG:
            return u"The parameter is incorrect";
        case DISP_E_TYPEMISMATCH:
            return u"Type mismatch";
        case DISP_E_OVERFLOW:
            return u"Out of present range";
        case DISP_E_BADINDEX:
            return u"Invalid index";
        case CLASS_E_NOAGGREGATION:
            return u"Class does not support aggregation";
        case CLASS_E_CLASSNOTAVAILABLE:
            return u"ClassFactory cannot supply requested class";
        case REGDB_E_CLASSNOTREG:
            return u"Class not registered";
        case CO_E_CLASSSTRING:
            return u"Invalid class string";
        case CO_E_DLLNOTFOUND:
            return u"DLL for class not found";
        case CO_E_ERRORINDLL:
            return u"Error in the DLL";
        case MK_E_UNAVAILABLE:
            return u"Operation unavailable";
        case CONNECT_E_NOCONNECTION:
            return u"No connection for this connection ID";
        case CONNECT_E_CANNOTCONNECT:
            return u"Cannot connect";
        default:
            // CO_E_OBJNOTCONNECTED, for one, has no case above and gives "Error 0x800401FD".
            return FormatW(u"Error 0x%08X", static_cast<unsigned>(hr));
    }
}

// The base class is initialized first, so what() is built from description before the member takes
// the string over.
ComError::ComError(HRESULT hr, std::u16string description, std::u16string source, const IID& iid)
    : std::runtime_error(WideToUtf8(description)),
      m_hr(hr),
      m_description(std::move(description)),
      m_source(std::move(source)),
      m_iid(iid) {}

HRESULT ReportError(HRESULT hr, std::u16string_view description, std::u16string_view source,
                    const IID& iid) {
    SetErrorInfo(ErrorInfo{std::u16string(description), std::u16string(source), iid});
    return hr;
}

HRESULT ReportComError(const ComError& e, std::u16string_view source, const IID& iid) {
    HRESULT hr = FAILED(e.Hr()) ? e.Hr() : E_FAIL;
    // Source and interface fall back separately: an e with a source but no interface keeps its
    // source and gets the given iid.
    return ReportError(hr, e.Description(), e.Source().empty() ? source : e.Source(),
                       e.Iid() == GUID_NULL ? iid : e.Iid());
}

HRESULT CheckHr(HRESULT hr) {
    // Success codes other than S_OK, such as S_FALSE, also come back unchanged, and the slot is
    // left untouched.
    if (SUCCEEDED(hr)) return hr;
    ErrorInfo info;
    if (GetErrorInfo(info)) throw ComError(hr, info.description, info.source, info.iid);
    throw ComError(hr, HResultText(hr));
}

namespace detail {

// Copying the strings can itself throw, and an exception leaving a noexcept function ends the
// program. The fallback keeps the HRESULT and gives up only the details.
HRESULT BoundaryComError(const ComError& e, std::u16string_view source, const IID& iid) noexcept {
    try {
        return ReportComError(e, source, iid);
    } catch (...) {
        return FAILED(e.Hr()) ? e.Hr() : E_FAIL;
    }
}

// Standard exceptions other than ComError all become E_FAIL, std::bad_alloc included.
HRESULT BoundaryStdError(const std::exception& e, std::u16string_view source,
                         const IID& iid) noexcept {
    try {
        return ReportError(E_FAIL, Utf8ToWide(e.what()), source, iid);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT BoundaryUnknownError(std::u16string_view source, const IID& iid) noexcept {
    try {
        return ReportError(E_UNEXPECTED, HResultText(E_UNEXPECTED), source, iid);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace detail

}  // namespace plx
