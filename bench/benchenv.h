#ifndef VELMORA_BENCHENV_H
#define VELMORA_BENCHENV_H

// A private user for a benchmark: HOME, the configuration folder and a SANE
// configuration that lists only the simulated scanner, all under `root`, with
// the offscreen platform unless another was asked for. Returns HOME.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>

#include <cstdlib>

inline QString setUpBenchUser(const QString &root)
{
    const QString home = root + QStringLiteral("/home");
    const QString config = root + QStringLiteral("/config");
    const QString sane = root + QStringLiteral("/sane.d");
    for (const QString &dir : { home, config, sane })
        QDir().mkpath(dir);
    QFile dll(sane + QStringLiteral("/dll.conf"));
    if (dll.open(QIODevice::WriteOnly))
        dll.write("velmora_mfp\n");
    dll.close();
    qputenv("HOME", QFile::encodeName(home));
    qputenv("LOGNAME", "bench");
    qputenv("VELMORA_CONFIG_DIR", QFile::encodeName(config));
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(sane));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return home;
}

constexpr int kA4Width = 2480;  // 210 mm at 300 dpi
constexpr int kA4Height = 3508; // 297 mm at 300 dpi

// A text page with a colour picture on it, like a scanned letter: `line` is
// its text, `seed` its sensor noise, so that pages of different seeds are
// different files.
inline QImage a4Letter(int seed, const QString &line)
{
    QImage page(kA4Width, kA4Height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    QLinearGradient g(200, 300, 1400, 1300);
    g.setColorAt(0, QColor(200, 40, 40));
    g.setColorAt(0.5, QColor(40, 160, 60));
    g.setColorAt(1, QColor(30, 60, 200));
    p.fillRect(200, 300, 1200, 1000, g);
    QFont f = p.font();
    f.setPixelSize(42);
    p.setFont(f);
    p.setPen(Qt::black);
    for (int y = 1450; y < kA4Height - 200; y += 60)
        p.drawText(200, y, line);
    p.end();
    // Sensor noise of a few levels on every pixel keeps the JPEG from
    // compressing like a drawing (about 1.2 MB at quality 85, as scans come).
    std::srand(static_cast<unsigned>(seed));
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int y = 0; y < kA4Height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(page.scanLine(y));
        for (int x = 0; x < kA4Width; ++x) {
            const int n = std::rand() % 13 - 6;
            const QRgb c = row[x];
            row[x] = qRgb(clamp(qRed(c) + n), clamp(qGreen(c) + n), clamp(qBlue(c) + n));
        }
    }
    return page;
}

#endif // VELMORA_BENCHENV_H
