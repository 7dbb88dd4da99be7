#ifndef VELMORA_BENCHENV_H
#define VELMORA_BENCHENV_H

// What the benchmark programs share: a private user, the simulated scanner,
// a device programmed as the program programs it, medians, the peak resident
// size, and the main window over a page table.

#include "deviceoptions.h"
#include "pagedatabase.h"
#include "qmylistwidget.h"
#include "velmoramainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sane/sane.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

// A private user for a benchmark: HOME and the configuration folder under
// `root`, with the offscreen platform unless another was asked for; also a
// SANE configuration there that lists only the simulated scanner, unless
// `ownScannersOnly` is false (a benchmark on a real device keeps the
// machine's). Returns HOME.
inline QString setUpBenchUser(const QString &root, bool ownScannersOnly = true)
{
    const QString home = root + QStringLiteral("/home");
    const QString config = root + QStringLiteral("/config");
    for (const QString &dir : { home, config })
        QDir().mkpath(dir);
    if (ownScannersOnly) {
        const QString sane = root + QStringLiteral("/sane.d");
        QDir().mkpath(sane);
        QFile dll(sane + QStringLiteral("/dll.conf"));
        if (dll.open(QIODevice::WriteOnly))
            dll.write("velmora_mfp\n");
        dll.close();
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(sane));
    }
    qputenv("HOME", QFile::encodeName(home));
    // Qt makes a runtime folder in TMPDIR when none is named, which would
    // outlive the benchmark.
    const QString runtime = root + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("LOGNAME", "bench");
    qputenv("VELMORA_CONFIG_DIR", QFile::encodeName(config));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return home;
}

// The same user in a temporary folder of the benchmark's; an empty HOME, with
// the reason on standard error, when the folder could not be made.
inline QString setUpBenchUser(const QTemporaryDir &root, bool ownScannersOnly = true)
{
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return QString();
    }
    return setUpBenchUser(root.path(), ownScannersOnly);
}

// Ends a benchmark whose main window is up. Its temporary folder goes first:
// _Exit skips every destructor, and the window's workers, which sleep until
// the window is closed, leave no other way out.
[[noreturn]] inline void finishBench(QTemporaryDir &root, int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    root.remove();
    std::_Exit(code);
}

// Lets libsane load the simulated scanner built with the benchmarks, which
// reads its feeder and faults from `script`.
inline void useSimulatedScanner(const QString &script)
{
    QByteArray ld = VELMORA_SANE_LIBDIR;
    const QByteArray old = qgetenv("LD_LIBRARY_PATH");
    if (!old.isEmpty())
        ld += ":" + old;
    qputenv("LD_LIBRARY_PATH", ld);
    qputenv("VELMORA_MFP_SCRIPT", QFile::encodeName(script));
}

// One option a benchmark sets, as text, as a user gives it to scanimage
// ("300", "210", "Color"); the program's own setter turns it into the option's type.
using BenchOption = std::pair<const char *, QByteArray>;

// Opens `deviceName` and sets `options` in order through the program's
// type-aware setter, then reads every one back. A device that lacks an option,
// refuses a value or holds another one than asked (beyond its own rounding)
// gives null, closed again, with the reason naming the option in *why: its
// figures would be about another page than the one asked for.
inline SANE_Handle tryOpenProgrammedDevice(const QByteArray &deviceName, const std::vector<BenchOption> &options,
                                           QByteArray *why)
{
    SANE_Handle handle = nullptr;
    const SANE_Status opened = sane_open(deviceName.constData(), &handle);
    if (opened != SANE_STATUS_GOOD || !handle) {
        *why = "cannot open " + deviceName + ": " + sane_strstatus(opened);
        return nullptr;
    }
    bool refused = false;
    const auto stop = [&](const QByteArray &reason) {
        if (!refused)
            *why = reason;
        refused = true;
    };
    for (const BenchOption &option : options) {
        if (refused)
            break;
        const SetOptionOutcome set = setDeviceOption(handle, option.first, option.second);
        if (set.result == SetOptionResult::NoSuchOption)
            stop(QByteArray("the device has no option ") + option.first);
        else if (set.result != SetOptionResult::Set)
            stop(QByteArray("option ") + option.first + " cannot be set to " + option.second);
        else if (set.status != SANE_STATUS_GOOD)
            stop(QByteArray("the device refused ") + option.first + " " + option.second + ": "
                 + sane_strstatus(set.status));
    }
    // Read back once all are set: setting one option may move another.
    for (const BenchOption &option : options) {
        if (refused)
            break;
        const OptionReadBack back = readBackDeviceOption(handle, option.first, option.second);
        if (!back.read)
            stop(QByteArray("option ") + option.first + " cannot be read back");
        else if (!back.asAsked)
            stop(QByteArray("option ") + option.first + ": asked " + option.second + ", the device holds "
                 + back.value);
    }
    if (refused) {
        sane_close(handle);
        return nullptr;
    }
    return handle;
}

// The same for a benchmark that has nothing to clean up: a device that cannot
// be had as asked ends it, with the reason after `program`.
inline SANE_Handle openProgrammedDevice(const char *program, const QByteArray &deviceName,
                                        const std::vector<BenchOption> &options)
{
    QByteArray why;
    const SANE_Handle handle = tryOpenProgrammedDevice(deviceName, options, &why);
    if (!handle) {
        std::fprintf(stderr, "%s: %s\n", program, why.constData());
        std::exit(1);
    }
    return handle;
}

constexpr int kA4Width = 2480;  // 210 mm at 300 dpi
constexpr int kA4Height = 3507; // 297 mm at 300 dpi, as the scanner gives it

// The median of the samples (the mean of the middle two for an even count);
// -1 when there are none.
inline double median(std::vector<double> samples)
{
    if (samples.empty())
        return -1.0;
    std::sort(samples.begin(), samples.end());
    const size_t mid = samples.size() / 2;
    return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2.0;
}

// The process's peak resident size (VmHWM), in MB; -1 when it cannot be read.
inline double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1.0;
}

// The process's resident size now (VmRSS), in MB; -1 when it cannot be read.
inline double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1.0;
}

// Makes the peak start again from what the process holds now (Linux 4.0+).
inline bool resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A connection to a new page table in HOME's page folder; null, with the
// reason on standard error, when the table cannot be made.
inline std::unique_ptr<PageDatabase> newPageTable()
{
    ensurePageFolder();
    auto db = std::make_unique<PageDatabase>();
    if (db->createTable())
        return db;
    std::fprintf(stderr, "cannot create the page table: %s\n", qPrintable(db->lastError()));
    return nullptr;
}

// Runs the event loop until every listed page shows a thumbnail (at most a
// minute); false when one is still missing then.
inline bool waitForThumbnails(QListWidget *list)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer waited;
    waited.start();
    bool done = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&]() {
        done = true;
        for (int r = 0; done && r < list->count(); ++r)
            done = !list->item(r)->icon().isNull();
        if (done || waited.elapsed() > 60000)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    return done;
}

// Shows the main window at the program's own size and returns its thumbnail
// list; null, with a message on standard error, when it has none.
inline QMyListWidget *showMainWindow(VelmoraMainwindow &w)
{
    w.resize(1066, 804);
    w.show();
    QCoreApplication::processEvents();
    auto *list = w.findChild<QMyListWidget *>(QStringLiteral("listWidget"));
    if (!list)
        std::fprintf(stderr, "no thumbnail list\n");
    return list;
}

#endif // VELMORA_BENCHENV_H
