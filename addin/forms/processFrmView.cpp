/*
 * Turns the state of a TProcessForm into widgets, and the user's wish to stop into CancelClick.
 * Control runs in a ring: the cancel button or reject tells the state, the state calls OnChange,
 * and Draw copies texts, bar and animation and shows or hides the dialog to match. The view keeps
 * no progress of its own, so one full Draw brings it up to date after any change.
 */
#include "processFrmView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "QtWideText.h"

namespace plx {
namespace {

void DrawFolder(QPainter& p, const QRectF& r) {
    p.setBrush(QColor(0xe8, 0xc0, 0x50));
    p.setPen(QColor(0x9a, 0x7a, 0x20));
    p.drawRect(QRectF(r.left(), r.top(), r.width() * 0.4, r.height() * 0.2));
    p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.15, r.width(), r.height() * 0.85));
}

}  // namespace

TFileCopyAnimation::TFileCopyAnimation(QWidget* parent) : QWidget(parent) {
    setMinimumSize(120, 40);
    m_timer.setInterval(60);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % kFrames;
        update();
    });
}

void TFileCopyAnimation::Start() {
    // Draw comes here on each state change while animating. Starting an active QTimer begins its
    // interval anew, so changes closer together than 60 ms would hold the sheet still.
    if (!m_timer.isActive()) m_timer.start();
}

void TFileCopyAnimation::Stop() {
    m_timer.stop();
    m_frame = 0;
    update();
}

void TFileCopyAnimation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = height() * 0.7;
    const qreal w = h * 1.2;
    const qreal top = (height() - h) / 2;
    DrawFolder(p, QRectF(4, top, w, h));
    DrawFolder(p, QRectF(width() - w - 4, top, w, h));
    if (!Running()) return;
    // The sheet flies in an arc from the left folder to the right one.
    const qreal t = static_cast<qreal>(m_frame) / (kFrames - 1);
    const qreal span = width() - 2 * w - 8;
    // The sheet is 0.4 h wide, so taking off 0.2 h puts its centre on the path: from 70% across
    // the left folder to the left edge of the right one. At 272 x 60, h is 42 and w is 50.4, and
    // the centre goes from 39.28 to 217.6.
    const qreal x = 4 + w * 0.7 + t * (span + w * 0.3) - h * 0.2;
    const qreal y = top + h * 0.2 - std::sin(t * 3.14159) * h * 0.3;
    p.setBrush(Qt::white);
    p.setPen(QColor(0x50, 0x50, 0x50));
    p.drawRect(QRectF(x, y, h * 0.4, h * 0.5));
}

TProcessFormView::TProcessFormView(TProcessForm& state, QWidget* mainWindow)
    : TOutlookForm(mainWindow),
      m_state(state),
      m_title(new QLabel(this)),
      m_text(new QLabel(this)),
      m_bar(new QProgressBar(this)),
      m_animation(new TFileCopyAnimation(this)),
      m_cancel(new QPushButton(ToQString(state.ButtonCaption()), this)) {
    setWindowTitle(ToQString(state.Caption()));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(false);
    setMinimumSize(320, 150);
    resize(360, 160);
    m_title->setObjectName(QStringLiteral("lb_Title"));
    m_text->setObjectName(QStringLiteral("lb_Text"));
    m_text->setWordWrap(true);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setTextVisible(false);
    m_animation->setObjectName(QStringLiteral("Animate1"));
    m_cancel->setObjectName(QStringLiteral("B_Cancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_animation);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.CancelClick(); });
    m_state.OnChange = [this](const TProcessForm& s) { Draw(s); };
    // The object names must be set by now, since they are the translation keys. Draw comes after,
    // so the state's texts replace whatever the language file gave the two labels.
    Loaded();
    Draw(m_state);
}

TProcessFormView::~TProcessFormView() {
    m_state.OnChange = nullptr;
}

void TProcessFormView::reject() {
    // The dialog is not closed here: it goes when the state turns invisible and Draw hides it.
    if (m_state.Visible())
        m_state.CancelClick();
    else
        TOutlookForm::reject();
}

void TProcessFormView::Draw(const TProcessForm& state) {
    m_title->setText(ToQString(state.TitleText()));
    m_text->setText(ToQString(state.ProgressText()));
    m_bar->setRange(0, std::max(0, state.BarMax()));
    // QProgressBar ignores a value outside its range, so position 12 of 10 is drawn as 10. A
    // negative maximum counts as 0, which also keeps the bounds of clamp in order.
    m_bar->setValue(std::clamp(state.BarPosition(), 0, std::max(0, state.BarMax())));
    if (state.Animating())
        m_animation->Start();
    else
        m_animation->Stop();
    if (state.Visible() && !isVisible())
        show();
    else if (!state.Visible() && isVisible())
        hide();
}

}  // namespace plx
