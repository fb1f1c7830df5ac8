// The progress window of the work queue as the user sees it: a small
// stay-on-top dialog drawn from the window state of processFrm.h (title and
// text labels, a bar, a file-copy animation and a cancel button). The state
// decides when it shows and closes; this only draws it and hands the cancel
// button back to it.
//
// UI thread (the owner thread of the state). The view takes over the state's
// OnChange from construction to destruction, so it must go before the state
// (the worker that owns it).
#pragma once

#include <QTimer>
#include <QWidget>

#include "mLanguageForm.h"
#include "processFrm.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace plx {

// A sheet going from one folder to another, one step per tick while running.
class TFileCopyAnimation : public QWidget {
    Q_OBJECT
public:
    explicit TFileCopyAnimation(QWidget* parent = nullptr);
    void Start();
    void Stop();
    bool Running() const { return m_timer.isActive(); }
    int Frame() const { return m_frame; }
    QSize sizeHint() const override { return {272, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kFrames = 16;
    QTimer m_timer;
    int m_frame = 0;
};

class TProcessFormView : public TOutlookForm {
    Q_OBJECT
public:
    // mainWindow: the window it is centred on and stays with (may be null).
    explicit TProcessFormView(TProcessForm& state, QWidget* mainWindow = nullptr);
    ~TProcessFormView() override;

    // Its language section is the progress window's, "TProcessForm".
    QString FormClassName() const override { return QStringLiteral("TProcessForm"); }

    QLabel& TitleLabel() const { return *m_title; }
    QLabel& TextLabel() const { return *m_text; }
    QProgressBar& Bar() const { return *m_bar; }
    TFileCopyAnimation& Animation() const { return *m_animation; }
    QPushButton& CancelButton() const { return *m_cancel; }

protected:
    // Escape and the title bar's close button act as the cancel button: the
    // window never goes away while its task runs on unnoticed.
    void reject() override;

private:
    void Draw(const TProcessForm& state);

    TProcessForm& m_state;
    QLabel* m_title;
    QLabel* m_text;
    QProgressBar* m_bar;
    TFileCopyAnimation* m_animation;
    QPushButton* m_cancel;
};

}  // namespace plx
