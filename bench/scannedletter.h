#ifndef BENCH_SCANNEDLETTER_H
#define BENCH_SCANNEDLETTER_H

// A page as a scanner delivers a letter: a colour picture, lines of text and
// a few levels of sensor noise on every pixel, which keep a JPEG from
// compressing like a drawing (about 1.2 MB at quality 85 for A4 at 300 dpi, as
// scans come). `variant` gives each page its own picture colours and noise;
// with `turned` the letter is a grey sheet lying turned by 2 + variant / 2
// degrees on white, like a page laid crooked on the glass.

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdlib>

inline QImage scannedLetter(QSize size, int variant = 0, bool turned = false)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    if (turned) {
        p.translate(size.width() / 2.0, size.height() / 2.0);
        p.rotate(2.0 + variant * 0.5);
        p.scale(0.88, 0.88);
        p.translate(-size.width() / 2.0, -size.height() / 2.0);
        p.fillRect(QRect(QPoint(0, 0), size), QColor(190, 190, 185));
    }
    QLinearGradient g(200, 300, 1400, 1300);
    g.setColorAt(0, QColor(200, 40 + variant * 10, 40));
    g.setColorAt(0.5, QColor(40, 160, 60 + variant * 10));
    g.setColorAt(1, QColor(30, 60, 200));
    p.fillRect(200, 300, 1200, 1000, g);
    QFont f = p.font();
    f.setPixelSize(42);
    p.setFont(f);
    p.setPen(Qt::black);
    const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789 扫描件 页面");
    for (int y = 1450; y < size.height() - 200; y += 60)
        p.drawText(200, y, line);
    p.end();
    std::srand(unsigned(7 + variant));
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(page.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = std::rand() % 13 - 6;
            const QRgb c = row[x];
            row[x] = qRgb(clamp(qRed(c) + n), clamp(qGreen(c) + n), clamp(qBlue(c) + n));
        }
    }
    return page;
}

#endif // BENCH_SCANNEDLETTER_H
