/*
 * Hands reports from a worker to the UI thread through one slot of pending values: a Post method
 * overwrites the slot under m_pendingLock and posts a message, and the handler copies the slot out
 * under the same lock before acting on it. Two quick reports of 20 and 50 may therefore both be
 * handled as 50. The shown state has no lock and belongs to the owner thread; a view learns of its
 * changes through OnChange.
 */
#include "processFrm.h"

#include "Presenter.h"

namespace plx {

namespace {
// Close requested from another thread; wParam is the modal result.
constexpr std::uint32_t kCloseMessage = WM_CLOSE;
}  // namespace

TProcessForm::TProcessForm() : m_caption(u"正在处理..."), m_buttonCaption(u"取消") {
    SetMessageHandler(kProgressMessage, [this](WPARAM, LPARAM) { return HandleProgress(); });
    SetMessageHandler(kErrorMessage, [this](WPARAM, LPARAM) { return HandleError(); });
    SetMessageHandler(kCloseMessage, [this](WPARAM w, LPARAM) {
        Close(static_cast<TModalResult>(w));
        return LRESULT(0);
    });
}

TProcessForm::~TProcessForm() {
    // Runs before the members are destroyed, while the handlers, which capture this, still have
    // something to work on.
    DestroyHandle();
}

void TProcessForm::PostProgress(std::u16string title, std::u16string text, int max, int position) {
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pendingTitle = std::move(title);
        m_pendingText = std::move(text);
        m_pendingMax = max;
        m_pendingPosition = position;
    }
    Post(kProgressMessage);
}

void TProcessForm::PostError(std::u16string caption, std::u16string text) {
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pendingErrorCaption = std::move(caption);
        m_pendingErrorText = std::move(text);
    }
    Post(kErrorMessage);
}

LRESULT TProcessForm::HandleProgress() {
    std::u16string title, text;
    int position;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        title = m_pendingTitle;
        text = m_pendingText;
        position = m_pendingPosition;
    }
    // A hidden window stays hidden for 100, since UpdateView would close it again at once.
    if (!m_visible && position != 100) Show();
    UpdateView(title, text, 100, position);
    return 0;
}

LRESULT TProcessForm::HandleError() {
    std::u16string caption, text;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        caption = m_pendingErrorCaption;
        text = m_pendingErrorText;
    }
    ShowMessageBox(text, caption, MB_OK | MB_ICONERROR);
    return 0;
}

void TProcessForm::UpdateView(const std::u16string& title, const std::u16string& text, int max,
                              int position) {
    m_titleText = title;
    m_progressText = text;
    m_barMax = max;
    m_barPosition = position;
    if (!m_animating) m_animating = true;
    Changed();
    // Changed has already run, so a view sees the full bar before a second OnChange tells it the
    // window is hidden.
    if (position == 100 && max == 100) Close(mrOk);
}

void TProcessForm::Show() {
    m_modalResult = mrNone;
    m_visible = true;
    Changed();
}

void TProcessForm::Close(TModalResult result) {
    // The posted message comes back here on the owner thread, where this test fails and the state
    // is changed.
    if (Window() && !IsOwnerThread()) {
        Post(kCloseMessage, static_cast<WPARAM>(result));
        return;
    }
    m_modalResult = result;
    const bool wasVisible = m_visible;
    m_visible = false;
    m_animating = false;
    if (wasVisible) Changed();
}

void TProcessForm::CancelClick() {
    if (OnCancel) OnCancel();
    Close(mrCancel);
}

void TProcessForm::Changed() {
    if (OnChange) OnChange(*this);
}

}  // namespace plx
