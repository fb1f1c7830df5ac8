// The progress window of the work queue: its state and its message handling.
// The worker never touches it: it stores what is to be shown and posts a
// message; the window acts on the UI thread, where only the latest of several
// stored reports is shown. Drawing is left to a view that watches OnChange
// (the forms draw a small stay-on-top dialog with two labels, a bar, an
// animation and a cancel button from this state).
//
// Created, shown, closed and destroyed on the UI thread (the owner thread of
// its message window); PostProgress, PostError and Close may come from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "eClasses.h"

namespace plx {

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TProcessForm : public THandleComponent {
public:
    static constexpr std::uint32_t kProgressMessage = 0x04BF;
    static constexpr std::uint32_t kErrorMessage = 0x04C0;

    TProcessForm();
    ~TProcessForm() override;

    // Any thread: stores the values (replacing any not yet shown) and posts
    // kProgressMessage. On it the hidden window is shown unless the stored
    // position is 100, then UpdateView(title, text, 100, position).
    void PostProgress(std::u16string title, std::u16string text, int max, int position);
    // Any thread: stores the values and posts kErrorMessage. On it an error box
    // with that text and caption is shown through the presenter.
    void PostError(std::u16string caption, std::u16string text);

    // UI thread. Labels, bar range 0..max and position; starts the animation
    // when it is not running; position and max both 100 close the window with
    // mrOk.
    void UpdateView(const std::u16string& title, const std::u16string& text, int max, int position);
    // UI thread: shows the window, not modally.
    void Show();
    // Hides the window with a result; from another thread it is posted.
    void Close(TModalResult result);
    // The cancel button: raises OnCancel, then closes with mrCancel.
    void CancelClick();

    // Raised on the UI thread by the cancel button.
    std::function<void()> OnCancel;
    // Raised on the UI thread after every change of the shown state.
    std::function<void(const TProcessForm&)> OnChange;

    // The shown state, UI thread.
    bool Visible() const { return m_visible; }
    const std::u16string& Caption() const { return m_caption; }
    const std::u16string& ButtonCaption() const { return m_buttonCaption; }
    const std::u16string& TitleText() const { return m_titleText; }
    const std::u16string& ProgressText() const { return m_progressText; }
    int BarMax() const { return m_barMax; }
    int BarPosition() const { return m_barPosition; }
    bool Animating() const { return m_animating; }
    TModalResult ModalResult() const { return m_modalResult; }

private:
    LRESULT HandleProgress();
    LRESULT HandleError();
    void Changed();

    // UI thread
    bool m_visible = false;
    std::u16string m_caption;
    std::u16string m_buttonCaption;
    std::u16string m_titleText;
    std::u16string m_progressText;
    int m_barMax = 100;
    int m_barPosition = 0;
    bool m_animating = false;
    TModalResult m_modalResult = mrNone;

    // What the next messages show. Written by the worker, read on the UI thread.
    std::mutex m_pendingLock;
    std::u16string m_pendingTitle;  // guarded by m_pendingLock
    std::u16string m_pendingText;
    int m_pendingMax = 100;
    int m_pendingPosition = 0;
    std::u16string m_pendingErrorCaption;
    std::u16string m_pendingErrorText;
};

}  // namespace plx
