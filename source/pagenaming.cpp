/*
 * Turns a format index into type names and file extensions, and picks a path for a new page file
 * under the user's naming rules. Every path starts from the folder and the prefix built from the
 * rules. The path then ends either in eight random digits or in the zero-padded id, with a counter
 * suffix added when the name is taken. The caller's `PathChecks` decide whether a name is taken.
 */
#include "pagenaming.h"

#include <cstdlib>

QByteArray pageFileTypeName(int index)
{
    switch (index) {
    case 1: return QByteArrayLiteral("bmp");
    case 2: return QByteArrayLiteral("tiff");
    case 3: return QByteArrayLiteral("pdf");
    case 4: return QByteArrayLiteral("ofd");
    case 5: return QStringLiteral("双层ofd").toUtf8();
    default: return QByteArrayLiteral("jpg");
    }
}

// Indices other than 1, 2 and 5 give "jpg".
QString pageFileExtension(int index)
{
    switch (index) {
    case 1: return QStringLiteral("bmp");
    case 2: return QStringLiteral("tiff");
    case 5: return QStringLiteral("tif");
    default: return QStringLiteral("jpg");
    }
}

// With prefix "A", date and time on, at 14:03:09 this gives "A-<date>-140309-"; with all rules off
// it is empty.
QString pageNamePrefix(const PageNameRules &rules, const QDateTime &when)
{
    QString p;
    if (!rules.prefix.isEmpty())
        p += rules.prefix + QLatin1Char('-');
    if (rules.date)
        p += when.date().toString(rules.dateFormat) + QLatin1Char('-');
    if (rules.time)
        p += when.time().toString(QStringLiteral("hhmmss")) + QLatin1Char('-');
    return p;
}

QByteArray Rnd8(int k, std::time_t now)
{
    // A private generator: seeding the process-wide one would disturb every
    // other user of rand() in the program.
    unsigned seed = static_cast<unsigned>(now + k);
    QByteArray digits(8, '0');
    for (char &c : digits)
        c = static_cast<char>('0' + rand_r(&seed) % 10);
    return digits;
}

QString pagePath(const PageNameRules &rules, const QString &folder, const QString &extension,
                 int id, const QDateTime &when, const PathChecks &checks, std::time_t now)
{
    const QString base = folder + QLatin1Char('/') + pageNamePrefix(rules, when);
    const QString dotExt = QLatin1Char('.') + extension;
    // An unset check function counts as "no", so that check never blocks a name.
    auto exists = [&](const QString &p) { return checks.exists && checks.exists(p); };
    auto referenced = [&](const QString &p) { return checks.referenced && checks.referenced(p); };

    if (rules.serial < 1) {
        // Two pages within one second draw from the same seed; the next k gives
        // the second one other digits.
        for (int k = 0; k < 100000; ++k) {
            const QString candidate = base + QLatin1Char('-') + QString::fromLatin1(Rnd8(k, now)) + dotExt;
            if (!exists(candidate) && !referenced(candidate))
                return candidate;
        }
        return QString();
    }

    // Id 7 with serial 4 gives "0007"; rightJustified never truncates, so id 12345 with serial 3
    // stays "12345".
    const QString number = QString::number(id).rightJustified(rules.serial, QLatin1Char('0'));
    // With `cover` set, a file already on disk may be reused, but a name the table references is
    // always taken.
    auto taken = [&](const QString &p) { return referenced(p) || (!rules.cover && exists(p)); };
    QString candidate = base + number + dotExt;
    if (!taken(candidate))
        return candidate;
    for (int counter = 1; counter < 10000000; ++counter) {
        // Counter 1 gives "0007-001"; past 999 the suffix simply grows to four or more digits.
        candidate = base + number + QStringLiteral("-%1").arg(counter, 3, 10, QLatin1Char('0')) + dotExt;
        if (!taken(candidate))
            return candidate;
    }
    // An empty path means no free name was found.
    return QString();
}
