/*
 * A splash screen that plays an animated file: a movie decodes it, and a 100 ms timer copies the
 * current frame into the screen's pixmap and repaints.
 */
#include "csplashscreen.h"

#include <QMovie>
#include <QTimer>

CSplashScreen::CSplashScreen(const QPixmap &pixmap)
    : QSplashScreen(pixmap)
{
}

CSplashScreen::CSplashScreen(const QString &file)
    : QSplashScreen(QPixmap())
{
    setGif(file);
}

void CSplashScreen::setGif(const QString &file)
{
    // A second call replaces the animation instead of running two side by side.
    delete m_move;
    m_move = new QMovie(file, QByteArray(), this);
    m_move->start();
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &CSplashScreen::slot_update);
    }
    m_timer->start(100);
}

void CSplashScreen::slot_update()
{
    if (!m_move)
        return;
    setPixmap(m_move->currentPixmap());
    // repaint draws at once instead of queueing, so a frame still shows while start-up keeps the
    // event loop busy.
    repaint();
}
