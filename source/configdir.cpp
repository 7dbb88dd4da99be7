#include "configdir.h"

#include <QByteArray>

QString velmoraDefaultConfigDir()
{
    return QStringLiteral("/opt/printer/velmorascan/main/velmoraconfig");
}

QString velmoraConfigDir()
{
    const QByteArray overridden = qgetenv("VELMORA_CONFIG_DIR");
    if (!overridden.isEmpty())
        return QString::fromUtf8(overridden);
    return velmoraDefaultConfigDir();
}

QString safePathComponent(const QString &text)
{
    QString part = text;
    part.replace(QLatin1Char('/'), QLatin1Char('_'));
    part.replace(QLatin1Char('\0'), QLatin1Char('_'));
    bool onlyDots = !part.isEmpty();
    for (const QChar c : part)
        if (c != QLatin1Char('.')) { onlyDots = false; break; }
    if (onlyDots)
        part.fill(QLatin1Char('_'));
    return part;
}
