#ifndef VELMORA_BENCHENV_H
#define VELMORA_BENCHENV_H

// A private user for a benchmark: HOME, the configuration folder and a SANE
// configuration that lists only the simulated scanner, all under `root`, with
// the offscreen platform unless another was asked for. Returns HOME.

#include <QDir>
#include <QFile>
#include <QString>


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
constexpr int kA4Height = 3507; // 297 mm at 300 dpi, as the scanner gives it

#endif // VELMORA_BENCHENV_H
