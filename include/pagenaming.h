#ifndef PAGENAMING_H
#define PAGENAMING_H

// The file-type table and the rules that name a page file.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <ctime>
#include <functional>

// Index of the preferences' file-type list to its name: 0 "jpg", 1 "bmp",
// 2 "tiff", 3 "pdf", 4 "ofd", 5 "双层ofd", any other "jpg".
QByteArray pageFileTypeName(int index);

// The extension of the page files of that type: "pdf" and "ofd" jobs keep their
// pages as JPEG files, "双层ofd" as "tif".
QString pageFileExtension(int index);

struct PageNameRules {
    QString prefix;        // taken literally
    QString dateFormat;    // QDate format of the date part
    bool date = false;
    bool time = false;
    int serial = 0;        // width of the page number; below 1: eight random digits
    bool cover = false;    // a numbered name may replace a file no page row uses
};

// "prefix-", then "date-", then "hhmmss-", each only when asked for.
QString pageNamePrefix(const PageNameRules &rules, const QDateTime &when);

// Eight decimal digits drawn from a generator seeded with `now + k`.
QByteArray Rnd8(int k, std::time_t now = std::time(nullptr));

struct PathChecks {
    std::function<bool(const QString &)> exists;      // a file of that path is on disk
    std::function<bool(const QString &)> referenced;  // a page row names that file
};

// The page path in `folder` (joined with one "/", as given) for the page that
// will get `id`:
// - random digits: folder/P-DDDDDDDD.ext, the first draw (k = 0, 1, ...) whose
//   file neither exists nor is named by a row;
// - page number: folder/P<id padded to `serial`>.ext; when that is taken, a
//   "-001", "-002", ... counter goes before the extension. Taken means: on disk
//   (unless `cover`) or named by a row (always: a page another row uses is
//   never replaced).
// Empty when no free name was found.
QString pagePath(const PageNameRules &rules, const QString &folder, const QString &extension,
                 int id, const QDateTime &when, const PathChecks &checks,
                 std::time_t now = std::time(nullptr));

#endif // PAGENAMING_H
