/*
 * Lays out two track bars with a value line under each and keeps those lines in step with the
 * bars. The preview button hands the current bar values to the component, which shows an alert
 * with them; the dialog itself stores nothing in the component, so its caller reads the bars after
 * an accepted close. Accepting and rejecting both pass through done(), which takes a shown alert
 * down before the dialog ends.
 */
#include "VzDASettings.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VzDesktopAlert.h"

namespace plx {

namespace {

// A group with a question, a track bar between two end captions, and a value line.
QGroupBox* TrackGroup(const QString& title, const QString& question, const QString& low,
                      const QString& high, TVzTrackBar* bar, QLabel* value) {
    // Nothing has a parent yet. The layouts give bar, value and the captions to the group, and the
    // group gets its owner when the caller adds it to a layout.
    auto* group = new QGroupBox(title);
    auto* column = new QVBoxLayout(group);
    column->addWidget(new QLabel(question));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(low));
    row->addWidget(bar, 1);
    row->addWidget(new QLabel(high));
    column->addLayout(row);
    value->setAlignment(Qt::AlignHCenter);
    column->addWidget(value);
    return group;
}

}  // namespace

TVzAlertSettings::TVzAlertSettings(TVzDesktopAlert& component, QWidget* owner)
    : QDialog(owner),
      m_component(component),
      m_duration(new TVzTrackBar),
      m_transparency(new TVzTrackBar),
      m_durationText(new QLabel),
      m_transparencyText(new QLabel),
      m_preview(new QPushButton(QStringLiteral("&Preview"))),
      m_ok(new QPushButton(QStringLiteral("&Ok"))),
      m_cancel(new QPushButton(QStringLiteral("&Cancel"))) {
    setWindowTitle(QStringLiteral("Desktop Alert Settings"));
    m_duration->setRange(3, 30);
    m_duration->setValue(7);
    m_transparency->setRange(0, 100);
    m_transparency->setValue(20);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TrackGroup(
        QStringLiteral("&Duration"), QStringLiteral("How long should the Desktop Alert appear?"),
        QStringLiteral("Short"), QStringLiteral("Long"), m_duration, m_durationText));
    layout->addWidget(TrackGroup(QStringLiteral("&Transparency"),
                                 QStringLiteral("How transparent should the Desktop Alert be?"),
                                 QStringLiteral("Solid"), QStringLiteral("Clear"), m_transparency,
                                 m_transparencyText));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_preview);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    m_ok->setDefault(true);

    connect(m_duration, &QSlider::valueChanged, this, [this] { UpdateTexts(); });
    connect(m_transparency, &QSlider::valueChanged, this, [this] { UpdateTexts(); });
    connect(m_preview, &QPushButton::clicked, this,
            [this] { m_component.PreviewAlert(m_duration->value(), m_transparency->value()); });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The values above were set before the signals were connected, so the first texts have to be
    // written by hand.
    UpdateTexts();
}

void TVzAlertSettings::SetValues(int seconds, int transparency) {
    m_duration->setValue(seconds);
    m_transparency->setValue(transparency);
}

void TVzAlertSettings::UpdateTexts() {
    m_durationText->setText(QStringLiteral("%1 seconds").arg(m_duration->value()));
    // Just %1 is a place marker and the other percent sign stays, so 20 gives "20% transparent".
    m_transparencyText->setText(QStringLiteral("%1% transparent").arg(m_transparency->value()));
}

void TVzAlertSettings::done(int result) {
    // Closing a preview restores the component's former timeout and transparency. That has to
    // happen before exec() returns, or it would overwrite the values ExecuteSettings then takes
    // from the bars.
    m_component.HideAlert();
    QDialog::done(result);
}

void TVzAlertSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget()) {
        QRect frame = frameGeometry();
        // move() places the frame and not the client area, so the centring is done on the frame
        // too.
        frame.moveCenter(owner->frameGeometry().center());
        move(frame.topLeft());
    }
}

}  // namespace plx
