#include "ui/render/MediaViews.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta::ui {

QString dataUrl(const QString &mimeType, const QString &base64Data)
{
    return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + base64Data;
}

namespace {
constexpr int kRadius = 6;
constexpr int kPlaceholderHeight = 64;

// "image/jpeg" -> "jpeg": a hint for decoders that cannot recognise the data by themselves.
QByteArray formatHint(const QString &mimeType)
{
    QString sub = mimeType.section(u'/', 1).section(u';', 0, 0).trimmed().toLower();
    if (sub == QLatin1String("svg+xml"))
        sub = QStringLiteral("svg");
    return sub.toLatin1();
}

QString clock(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("--:--");
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

ImageView::ImageView(const QByteArray &data, const QString &mimeType, const QString &alternativeText, QWidget *parent)
    : QWidget(parent), m_alt(alternativeText)
{
    // Browsers sniff image data whatever its declared type; so do we, with the type as a fallback.
    m_image = QImage::fromData(data);
    if (m_image.isNull())
        m_image = QImage::fromData(data, formatHint(mimeType).constData());
    setAccessibleName(alternativeText);
    if (!m_image.isNull()) {
        setToolTip(QStringLiteral("Open at full size"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QWidget *ImageView::openFullSize()
{
    if (m_image.isNull())
        return nullptr;
    if (m_fullSize) {
        m_fullSize->raise();
        m_fullSize->activateWindow();
        return m_fullSize;
    }
    // A window of its own, at the picture's size up to most of the screen; larger pictures scroll.
    auto *window = new QDialog(this->window());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("fullSizeImage"));
    window->setWindowTitle(m_alt + QStringLiteral(" (%1 × %2)").arg(m_image.width()).arg(m_image.height()));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(window);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignCenter);
    auto *picture = new QLabel(scroll);
    picture->setObjectName(QStringLiteral("fullSizePicture"));
    picture->setPixmap(QPixmap::fromImage(m_image));
    picture->setAccessibleName(m_alt);
    scroll->setWidget(picture);
    layout->addWidget(scroll);
    QSize size = m_image.size() + QSize(24, 24);
    if (const QScreen *screen = this->screen())
        size = size.boundedTo(screen->availableSize() * 0.9);
    window->resize(size.expandedTo(QSize(160, 120)));
    window->show();
    m_fullSize = window;
    return window;
}

void ImageView::mousePressEvent(QMouseEvent *event)
{
    // Taken, so the release comes here too.
    if (event->button() == Qt::LeftButton && isValid())
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void ImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openFullSize();
    QWidget::mouseReleaseEvent(event);
}

void ImageView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        openFullSize();
        return;
    }
    QWidget::keyPressEvent(event);
}

QSize ImageView::displaySize(int width) const
{
    if (m_image.isNull())
        return QSize(std::min(width, 220), kPlaceholderHeight);
    const QSize natural = m_image.size();
    if (natural.width() <= width)
        return natural;
    return QSize(width, std::max(1, int(qint64(natural.height()) * width / natural.width())));
}

int ImageView::heightForWidth(int width) const { return displaySize(width).height(); }

QSize ImageView::sizeHint() const { return m_image.isNull() ? QSize(220, kPlaceholderHeight) : m_image.size(); }

QSize ImageView::minimumSizeHint() const { return QSize(16, 16); }

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const ThemeTokens &t = Theme::instance().tokens();
    const QSize size = displaySize(width());
    const QRectF box = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    if (m_image.isNull()) {
        p.setPen(QPen(t.border, 1));
        p.setBrush(t.muted);
        p.drawPath(clip);
        const QPixmap glyph = iconPixmap(QStringLiteral("image"), t.mutedForeground, 16, devicePixelRatioF());
        p.drawPixmap(QPointF(12, (size.height() - 16) / 2.0), glyph);
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(t.mutedForeground);
        p.drawText(box.adjusted(36, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, m_alt);
        return;
    }
    // The picture fills the whole box (no resampling at natural size); the border is drawn over it.
    QPainterPath outer;
    outer.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), kRadius, kRadius);
    p.save();
    p.setClipPath(outer);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), m_image);
    p.restore();
    p.setPen(QPen(t.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
}

AudioPlayer::AudioPlayer(const QByteArray &data, const QString &mimeType, QWidget *parent) : QFrame(parent), m_data(data), m_mime(mimeType)
{
    setObjectName(QStringLiteral("AudioPlayer"));
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 10, 6);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_play = new QToolButton(this);
    m_play->setProperty("variant", QStringLiteral("icon"));
    m_play->setIconSize(QSize(16, 16));
    m_play->setToolTip(QStringLiteral("Play"));
    connect(m_play, &QToolButton::clicked, this, &AudioPlayer::togglePlay);
    row->addWidget(m_play);
    m_time = new QLabel(this);
    m_time->setProperty("muted", true);
    m_time->setProperty("textStyle", "note");
    row->addWidget(m_time);
    m_position = new QSlider(Qt::Horizontal, this);
    m_position->setRange(0, 0);
    m_position->setEnabled(false);
    connect(m_position, &QSlider::sliderMoved, this, [this](int ms) {
        if (m_player)
            m_player->setPosition(ms);
    });
    row->addWidget(m_position, 1);
    m_mute = new QToolButton(this);
    m_mute->setProperty("variant", QStringLiteral("icon"));
    m_mute->setIconSize(QSize(16, 16));
    m_mute->setToolTip(QStringLiteral("Mute"));
    m_mute->setCheckable(true);
    connect(m_mute, &QToolButton::toggled, this, [this](bool muted) {
        if (m_output)
            m_output->setMuted(muted);
        m_mute->setToolTip(muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
        refreshIcons();
    });
    row->addWidget(m_mute);
    column->addLayout(row);
    m_error = new QLabel(this);
    m_error->setProperty("error", true);
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
    setMaximumWidth(520);
    connect(&Theme::instance(), &Theme::changed, this, &AudioPlayer::refreshIcons);
    refreshIcons();
    refreshTime();
}

AudioPlayer::~AudioPlayer()
{
    // Stop before the buffer the pipeline reads from goes away.
    if (m_player)
        m_player->stop();
}

void AudioPlayer::ensurePlayer()
{
    if (m_player)
        return;
    m_buffer = new QBuffer(&m_data, this);
    m_buffer->open(QIODevice::ReadOnly);
    m_player = new QMediaPlayer(this);
    // An output must always be attached; playing without one crashes some backends.
    m_output = new QAudioOutput(this);
    m_output->setMuted(m_mute->isChecked());
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &AudioPlayer::refreshIcons);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        m_position->setRange(0, int(ms));
        m_position->setEnabled(ms > 0);
        refreshTime();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        if (!m_position->isSliderDown())
            m_position->setValue(int(ms));
        refreshTime();
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &message) {
        m_error->setText(message.isEmpty() ? QStringLiteral("The audio could not be played.") : message);
        m_error->show();
    });
    m_player->setSourceDevice(m_buffer);
}

void AudioPlayer::togglePlay()
{
    ensurePlayer();
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

void AudioPlayer::refreshIcons()
{
    const ThemeTokens &t = Theme::instance().tokens();
    const bool playing = m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    m_play->setIcon(icon(playing ? QStringLiteral("pause") : QStringLiteral("play"), t.foreground));
    m_play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_mute->setIcon(icon(m_mute->isChecked() ? QStringLiteral("volume-x") : QStringLiteral("volume-2"), t.mutedForeground));
}

void AudioPlayer::refreshTime()
{
    const qint64 duration = m_player ? m_player->duration() : -1;
    const qint64 position = m_player ? m_player->position() : 0;
    m_time->setText(clock(position) + QStringLiteral(" / ") + clock(duration > 0 ? duration : -1));
}

} // namespace corvanta::ui
