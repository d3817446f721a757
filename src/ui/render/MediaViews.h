#pragma once

#include <QByteArray>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAudioOutput;
class QBuffer;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;

namespace corvanta::ui {

// "data:<mime>;base64,<data>" — how image and audio blocks name their source.
QString dataUrl(const QString &mimeType, const QString &base64Data);

// A picture from in-memory data, scaled down to the available width with its aspect ratio,
// with a thin border and rounded corners. When the data is no picture, a small placeholder
// with the alternative text shows instead.
class ImageView : public QWidget
{
    Q_OBJECT
public:
    ImageView(const QByteArray &data, const QString &mimeType, const QString &alternativeText, QWidget *parent = nullptr);

    bool isValid() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }
    QString alternativeText() const { return m_alt; }
    // Opens the picture at its own size in a window of its own (also on click, Enter or Space).
    QWidget *openFullSize();
    QWidget *fullSizeWindow() const { return m_fullSize; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QSize displaySize(int width) const;
    QPointer<QWidget> m_fullSize;
    QImage m_image;
    QString m_alt;
};

// Play/pause, position, time and mute for audio held in memory. The media player is made on
// first play, so blocks that are only looked at cost nothing.
class AudioPlayer : public QFrame
{
    Q_OBJECT
public:
    AudioPlayer(const QByteArray &data, const QString &mimeType, QWidget *parent = nullptr);
    ~AudioPlayer() override;

    QMediaPlayer *player() const { return m_player; }
    QToolButton *playButton() const { return m_play; }
    QString mimeType() const { return m_mime; }
    int dataSize() const { return int(m_data.size()); }

public slots:
    void togglePlay();

private:
    void ensurePlayer();
    void refreshIcons();
    void refreshTime();

    QByteArray m_data;
    QString m_mime;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
    QBuffer *m_buffer = nullptr;
    QToolButton *m_play;
    QToolButton *m_mute;
    QSlider *m_position;
    QLabel *m_time;
    QLabel *m_error;
};

} // namespace corvanta::ui
