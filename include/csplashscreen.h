/*
 * Declares a QSplashScreen subclass built from a pixmap or a file, holding a movie, a timer and a
 * counter, with setGif and an update slot.
 */
#ifndef CSPLASHSCREEN_H
#define CSPLASHSCREEN_H

#include <QPixmap>
#include <QSplashScreen>
#include <QString>

class QMovie;
class QTimer;

// A splash screen that plays an animated image.
class CSplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    explicit CSplashScreen(const QPixmap &pixmap);
    explicit CSplashScreen(const QString &file);

    void setGif(const QString &file);

private slots:
    void slot_update();

private:
    QMovie *m_move = nullptr;
    int m_rotate = 0;
    QTimer *m_timer = nullptr;
};

#endif // CSPLASHSCREEN_H
