// The settings dialog of the desktop alert: how long the alert stays and how
// transparent it rests, with a preview. Its texts are the component's own,
// not the language file's. UI thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "VzNavBar.h"

namespace plx {

class TVzDesktopAlert;

class TVzAlertSettings : public QDialog {
public:
    // owner (may be null): the form the dialog centres on when shown.
    TVzAlertSettings(TVzDesktopAlert& component, QWidget* owner);

    // Seconds 3..30 and percent 0..100.
    void SetValues(int seconds, int transparency);

    TVzTrackBar* DurationBar() const { return m_duration; }
    TVzTrackBar* TransparencyBar() const { return m_transparency; }
    QLabel* DurationLabel() const { return m_durationText; }
    QLabel* TransparencyLabel() const { return m_transparencyText; }
    QPushButton* PreviewButton() const { return m_preview; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

    // Closing the dialog closes a shown alert too.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateTexts();

    TVzDesktopAlert& m_component;
    TVzTrackBar* m_duration;
    TVzTrackBar* m_transparency;
    QLabel* m_durationText;
    QLabel* m_transparencyText;
    QPushButton* m_preview;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace plx
