/*
 * Builds the shared test environment and the helpers the tests drive it with. setUp makes a
 * temporary root holding HOME, the configuration folders and the simulated backend's script and
 * log, points the environment variables at them, and removes the root when the process exits;
 * every other helper reaches those paths through env(), which sets the environment up first if it
 * is not yet. The other helpers fall into groups: one loads backend scripts and reads the
 * backend's log; one opens and closes the program's scanner through scannerOwner; one reads, locks
 * or damages the page database; one makes mounts and file faults; and ModalBoxRecorder polls for
 * message boxes and answers them.
 */
#include "harness.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSettings>

#include <sqlite3.h>

#include "scannerowner.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vtest {
namespace {
// Filled in once by setUp; env() hands out this same object for the life of the process.
Environment g_env;
bool g_ready = false;
// The root as raw local bytes, kept for removeRoot at exit; it stays empty until setUp has made
// the folder, so removeRoot then does nothing.
QByteArray g_rootBytes;

void setEnv(const char *name, const QString &value)
{
    // Paths are stored in the local 8-bit encoding, the same one the program reads them back with.
    qputenv(name, value.toLocal8Bit());
}

void removeRoot()
{
    // Setting VELMORA_KEEP_TEST_DIR to anything non-empty leaves the folder in place for
    // inspection.
    if (!g_rootBytes.isEmpty() && qgetenv("VELMORA_KEEP_TEST_DIR").isEmpty())
        QDir(QString::fromLocal8Bit(g_rootBytes)).removeRecursively();
}
} // namespace

const Environment &setUp()
{
    // Repeated calls return the same folders, so every test in one process shares one root.
    if (g_ready)
        return g_env;
    // Folders the tests make stand for folders a user made with the usual
    // umask: one that left them group-writable would have the program refuse
    // its settings folder in every test.
    ::umask(022);
    QByteArray tmpl = QDir::tempPath().toLocal8Bit() + "/velmora-test-XXXXXX";
    // mkdtemp replaces the six X's inside tmpl's own buffer and returns that buffer, so `made`
    // stays valid only while tmpl lives; it is copied right below.
    char *made = mkdtemp(tmpl.data());
    if (!made)
        qFatal("cannot create a temporary folder");
    g_rootBytes = QByteArray(made);
    g_env.root = QString::fromLocal8Bit(made);
    g_env.home = g_env.root + "/home";
    g_env.configDir = g_env.root + "/config";
    g_env.saneConfigDir = g_env.root + "/sane.d";
    g_env.backendScript = g_env.root + "/backend-script.txt";
    g_env.backendLog = g_env.root + "/backend.log";
    QDir().mkpath(g_env.home);
    QDir().mkpath(g_env.configDir);
    QDir().mkpath(g_env.saneConfigDir);
    // dll.conf names only the simulated backend, so SANE loads no other backend.
    writeFile(g_env.saneConfigDir + "/dll.conf", "velmora_mfp\n");
    writeFile(g_env.saneConfigDir + "/velmora_mfp.conf", "tcp RDX-40xx 9102\n");
    // An empty script is created so the backend finds a file there from the start.
    writeFile(g_env.backendScript, "");

    setEnv("HOME", g_env.home);
    qputenv("LOGNAME", "clerk");
    setEnv("VELMORA_CONFIG_DIR", g_env.configDir);
    setEnv("SANE_CONFIG_DIR", g_env.saneConfigDir);
    setEnv("VELMORA_MFP_SCRIPT", g_env.backendScript);
    setEnv("VELMORA_MFP_LOG", g_env.backendLog);
    // The backend's folder goes first, so it is searched before any folder the caller already had
    // on the path.
    QByteArray ld = QByteArray(VELMORA_SANE_LIBDIR);
    const QByteArray oldLd = qgetenv("LD_LIBRARY_PATH");
    if (!oldLd.isEmpty())
        ld += ":" + oldLd;
    qputenv("LD_LIBRARY_PATH", ld);
    // A platform the caller chose is kept; only an unset one becomes offscreen.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // removeRoot runs when the process exits normally, after the tests have finished.
    std::atexit(removeRoot);
    g_ready = true;
    return g_env;
}

const Environment &env()
{
    return setUp();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure, as does a file that cannot be opened.
    return f.write(bytes) == bytes.size();
}

void writeBackendScript(const QString &text)
{
    writeFile(env().backendScript, text.toUtf8());
}

QStringList backendLog()
{
    // A missing log reads as empty and gives no lines.
    const QString text = QString::fromUtf8(readFile(env().backendLog));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void clearBackendLog()
{
    QFile::remove(env().backendLog);
}

QStringList backendSetLines()
{
    QStringList lines;
    for (const QString &line : backendLog())
        if (line.startsWith(QLatin1String("set ")))
            lines.append(line);
    return lines;
}

void loadScript(const QString &text)
{
    // The tag becomes "function" or "function/data tag", so each data row gets its own script
    // text.
    QString tag = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        tag += QLatin1Char('/') + QString::fromUtf8(QTest::currentDataTag());
    writeBackendScript(text + QStringLiteral("\n# case: ") + tag + QLatin1Char('\n'));
    const SANE_Device **list = nullptr;
    sane_get_devices(&list, SANE_TRUE);   // the backend re-reads its script here
    // Cleared after the re-read, so the log shows only what the case itself does.
    clearBackendLog();
}

SANE_Handle device()
{
    return scannerOwner().device(ScannerUse::Idle);
}

SANE_Status openDevice(const char *name)
{
    SANE_Handle handle = nullptr;
    // When sane_open fails, its status is returned and the owner is not touched.
    const SANE_Status status = sane_open(name, &handle);
    if (status != SANE_STATUS_GOOD)
        return status;
    // When the owner refuses the handle, the device that was just opened is closed again and the
    // call reports DEVICE_BUSY, even though sane_open succeeded.
    if (!scannerOwner().setDevice(ScannerUse::Idle, handle)) {
        sane_close(handle);
        return SANE_STATUS_DEVICE_BUSY;
    }
    return status;
}

void closeDevice()
{
    // Asks the owner who holds the scanner now, so a handle kept for a job or a preview is closed
    // as well as an idle one.
    const ScannerUse holder = scannerOwner().state();
    if (const SANE_Handle open = scannerOwner().device(holder))
        sane_close(open);
    scannerOwner().setDevice(holder, nullptr);
}

int optionIndex(SANE_Handle h, const char *name)
{
    SANE_Int count = 0;
    // Under SANE, option 0 holds the number of options, counting itself, so the search runs from 1
    // to count-1; a count of 5, for example, searches indices 1 to 4.
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        if (d && d->name && qstrcmp(d->name, name) == 0)
            return i;
    }
    return -1;
}

void resetUserFiles()
{
    // Each folder is deleted with everything in it and then made again empty, so the program finds
    // both present but bare.
    QDir(env().home).removeRecursively();
    QDir().mkpath(env().home);
    QDir(env().configDir).removeRecursively();
    QDir().mkpath(env().configDir);
}

QStringList pageTableRows()
{
    const QString db = env().home + QStringLiteral("/scan-image/scanimage.db");
    if (!QFile::exists(db))
        return {};
    QProcess p;
    // This runs the sqlite3 command-line program, which by default separates columns with "|". Its
    // output is read after at most 30 seconds; a program that fails or cannot be found gives no
    // lines.
    p.start(QStringLiteral("sqlite3"),
            { db, QStringLiteral("SELECT id, path, filename, type, resolution FROM scanimage ORDER BY id;") });
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList pageDatabaseTables()
{
    const QString db = env().home + QStringLiteral("/scan-image/scanimage.db");
    if (!QFile::exists(db))
        return {};
    QProcess p;
    p.start(QStringLiteral("sqlite3"),
            { db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;") });
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<PageRow> readPageTable()
{
    QList<PageRow> rows;
    sqlite3 *db = nullptr;
    // The path comes from the program's own function, so this reads the same file the program
    // writes.
    const QByteArray path = QFile::encodeName(GetPageDatabasePath());
    // A read-only open, so reading never creates a file.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT id, path, filename, type, resolution FROM scanimage ORDER BY id", -1,
                               &st, nullptr) == SQLITE_OK) {
            // sqlite3_column_text returns null for a NULL column, and fromUtf8 turns that into an
            // empty string.
            auto text = [st](int c) {
                return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
            };
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.append({ sqlite3_column_int(st, 0), text(1), text(2), text(3), sqlite3_column_int(st, 4) });
        }
        // Finalizing or closing a null handle does nothing in SQLite, so both run even after a
        // failed prepare or open.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

bool runPageSql(const char *sql)
{
    sqlite3 *db = nullptr;
    const QByteArray path = QFile::encodeName(GetPageDatabasePath());
    // sqlite3_open creates the file when it is missing, and sqlite3_exec runs every statement in
    // `sql` in turn; the result is true only when the open and all of them succeed.
    const bool ok = sqlite3_open(path.constData(), &db) == SQLITE_OK
                    && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

bool forbidWritingPageTable()
{
    // Byte 18 of an SQLite file is the format version a writer must know.
    QByteArray bytes = readFile(GetPageDatabasePath());
    // The SQLite header takes the first 100 bytes, and a file starting with this magic text is the
    // only kind that gets changed.
    if (bytes.size() < 100 || !bytes.startsWith("SQLite format 3"))
        return false;
    bytes[18] = 3;
    return writeFile(GetPageDatabasePath(), bytes);
}

bool damagePageTable()
{
    // The page size is bytes 16-17, big-endian; the first table made in the
    // file, "scanimage", has its root on page 2.
    QByteArray bytes = readFile(GetPageDatabasePath());
    if (bytes.size() < 100 || !bytes.startsWith("SQLite format 3"))
        return false;
    const int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
    // Page 2 spans bytes pageSize to 2*pageSize-1, so with a page size of 4096 bytes 4096 to 8191
    // are overwritten. The file must be at least two pages long for that.
    if (pageSize < 512 || bytes.size() < 2 * pageSize)
        return false;
    for (int i = pageSize; i < 2 * pageSize; ++i)
        bytes[i] = char(0xA5);
    return writeFile(GetPageDatabasePath(), bytes);
}

PageTableHolder::~PageTableHolder()
{
    // A holder that is still running is told to roll back and quit, so it does not keep the lock
    // after the test.
    if (m_holder.state() != QProcess::NotRunning)
        letGo();
}

namespace {
// Runs `sql` on a connection of its own that never waits for a lock: SQLite's
// result code.
int pageSqlWithoutWaiting(const char *sql)
{
    sqlite3 *db = nullptr;
    const QByteArray path = GetPageDatabasePath().toUtf8();
    // No busy timeout is set, so a lock held by anyone else makes the statement fail at once with
    // SQLITE_BUSY rather than wait.
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}
} // namespace

bool PageTableHolder::hold(Lock lock)
{
    if (!ensurePageFolder())
        return false;
    {
        // The scope closes this connection before the holder starts, so the holder meets no lock
        // of the test's own.
        PageDatabase db;
        if (!db.createTable())
            return false;
    }
    // Runs the sqlite3 program on the database and feeds it commands through its standard input.
    m_holder.start(QStringLiteral("sqlite3"), { GetPageDatabasePath() });
    if (!m_holder.waitForStarted())
        return false;
    if (lock == Lock::PendingInsert) {
        // The holder says when its insert is in; readers are not held up by
        // it, so only a writer can tell that the table is taken.
        m_holder.write(".timeout 5000\nBEGIN IMMEDIATE;\n"
                       "INSERT INTO scanimage(path, filename, type, resolution) VALUES('held', 'held', 'jpg', 300);\n"
                       "SELECT 'holding';\n");
        if (!m_holder.waitForBytesWritten())
            return false;
        QByteArray said;
        // Succeeds only if three checks pass within 10 seconds: the marker comes back, a plain
        // read still works, and a write that cannot wait is turned away as busy.
        return QTest::qWaitFor([&]() {
                   said += m_holder.readAllStandardOutput();
                   return said.contains("holding");
               }, 10000)
               && pageSqlWithoutWaiting("SELECT count(*) FROM scanimage;") == SQLITE_OK
               && pageSqlWithoutWaiting("BEGIN IMMEDIATE; ROLLBACK;") == SQLITE_BUSY;
    }
    // The holder waits for the probe's brief reads below rather than failing on them.
    m_holder.write(".timeout 5000\nBEGIN EXCLUSIVE;\n");
    if (!m_holder.waitForBytesWritten())
        return false;
    // Probes every so often, up to 10 seconds, until a connection that does not wait finds the
    // database busy and has no last id.
    return QTest::qWaitFor([]() {
        PageDatabase probe;
        probe.setBusyTimeout(0);
        return !probe.lastId() && probe.busy();
    }, 10000);
}

bool PageTableHolder::letGo()
{
    // The rollback undoes the held insert; closing the input lets the sqlite3 program see the end
    // of its commands and exit.
    m_holder.write("ROLLBACK;\n.quit\n");
    m_holder.closeWriteChannel();
    return m_holder.waitForFinished();
}

namespace {
bool ownMounts(QString *why)
{
    // Computed on the first call only: a later call reports the same outcome without unsharing
    // again.
    static int error = -1;
    if (error < 0) {
        error = 0;
        // The namespace is unshared first. "/" is then made recursively private, so mounts made
        // here do not reach the rest of the machine.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            error = errno;
    }
    if (error && why)
        *why = QStringLiteral("no mount namespace of its own: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    return error == 0;
}

bool mountFailed(const char *what, QString *why)
{
    // Reads errno from the mount call just made.
    if (why)
        *why = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}
} // namespace

bool mountTmpfs(const QString &folder, int kilobytes, QString *why)
{
    if (!ownMounts(why))
        return false;
    QDir().mkpath(folder);
    // 64 kilobytes, for example, gives "size=64k,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0)
        return mountFailed("tmpfs", why);
    return true;
}

bool mountReadOnly(const QString &folder, QString *why)
{
    if (!ownMounts(why))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    // Under Linux a bind mount cannot be made read-only in the same call, so the folder is bound
    // onto itself first and then remounted read-only.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return mountFailed("bind", why);
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(path.constData(), MNT_DETACH);
        return mountFailed("read-only remount", why);
    }
    return true;
}

void unmount(const QString &folder)
{
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

bool fillFileSystem(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(1024, 'x');
    bool full = false;
    // Down to single bytes, so that not even a small file fits any more.
    for (size_t size = size_t(block.size()); size > 0; size /= 2) {
        ssize_t n;
        while ((n = ::write(fd, block.constData(), size)) > 0) {
        }
        // Only ENOSPC counts as full. Any other error, or a write that returns 0, ends the loop
        // with `full` false.
        full = n < 0 && errno == ENOSPC;
        if (!full)
            break;
    }
    ::close(fd);
    return full;
}

QString FileFault::folder() const
{
    return QFileInfo(m_path).path();
}

bool FileFault::prepare(QString *why)
{
    // Only a full disk needs anything beforehand: a 64 KB tmpfs mounted over the file's folder.
    return m_cause != QLatin1String("full") || mountTmpfs(folder(), 64, why);
}

bool FileFault::make(QString *why)
{
    if (m_cause == QLatin1String("folder at the file"))
        return QFile::remove(m_path) && QDir().mkpath(m_path);
    if (m_cause == QLatin1String("file at the folder"))
        return QDir().rename(folder(), moved()) && writeFile(folder(), "not a folder");
    if (m_cause == QLatin1String("read-only"))
        return mountReadOnly(folder(), why);
    // Any other cause is treated as "full"; prepare must have mounted the small tmpfs first.
    return fillFileSystem(folder());
}

bool FileFault::takeAway()
{
    if (m_cause == QLatin1String("folder at the file"))
        return QDir().rmdir(m_path);
    if (m_cause == QLatin1String("file at the folder"))
        return QFile::remove(folder()) && QDir().rename(moved(), folder());
    if (m_cause == QLatin1String("read-only")) {
        unmount(folder());
        return true;
    }
    // Removing the filler frees the space; the tmpfs stays mounted until the destructor unmounts
    // it.
    return QFile::remove(folder() + QStringLiteral("/filler"));
}

QByteArray FileFault::fileBytes() const
{
    // With a path such as /h/scan/a.jpg and a file standing in for the folder, this reads
    // /h/scan.moved/a.jpg.
    return readFile(m_cause == QLatin1String("file at the folder")
                        ? moved() + QLatin1Char('/') + QFileInfo(m_path).fileName()
                        : m_path);
}

void addFileFaultRows()
{
    // Each row pairs a cause that make understands with the errno the program is expected to meet.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("error");
    QTest::newRow("the file's path is a folder") << "folder at the file" << EISDIR;
    QTest::newRow("a file where the folder should be") << "file at the folder" << ENOTDIR;
    QTest::newRow("a read-only folder") << "read-only" << EROFS;
    QTest::newRow("a full disk") << "full" << ENOSPC;
}

QString userIniPath()
{
    return env().configDir + QStringLiteral("/clerk/VM-4000.ini");
}

QString settingOnDisk(const QString &path, const QString &group, const QString &key)
{
    // The settings layer keeps one copy of a file per process, shared by
    // every object on that path: an object of the test's own would see what
    // the program holds in memory. A copy under a name of its own is read
    // from the disk.
    static int copies = 0;
    // The counter gives each read a new name, settings-read-1.ini, then settings-read-2.ini and so
    // on, so no cached copy under an earlier name is reused.
    const QString copy = env().root + QStringLiteral("/settings-read-%1.ini").arg(++copies);
    QFile::remove(copy);
    // A missing file, or one that cannot be copied, reads as an empty string.
    if (!QFileInfo(path).isFile() || !QFile::copy(path, copy))
        return QString();
    QString text;
    {
        QSettings ini(copy, QSettings::IniFormat);
        text = ini.value(group + QLatin1Char('/') + key).toString();
    }
    QFile::remove(copy);
    return text;
}

QString storedSetting(const QString &group, const QString &key)
{
    return settingOnDisk(userIniPath(), group, key);
}

void writeIni(const QList<QPair<QString, QString>> &pairs)
{
    QSettings ini(userIniPath(), QSettings::IniFormat);
    for (const auto &p : pairs)
        ini.setValue(p.first, p.second);
    // sync writes the pairs to the disk now, before the program reads the file.
    ini.sync();
}

QStringList comboItems(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

ModalBoxRecorder::ModalBoxRecorder(QObject *parent) : QObject(parent)
{
    // Checks for new boxes every 10 ms for as long as the recorder lives.
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalBoxRecorder::poll);
    m_timer.start();
}

ModalBoxRecorder::~ModalBoxRecorder() = default;

void ModalBoxRecorder::poll()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible() || box->property("vtestHandled").toBool())
            continue;
        // The mark keeps a box that is still showing from being recorded and pressed again on the
        // next poll.
        box->setProperty("vtestHandled", true);
        // A box kept and shown again (one status box for many messages) counts
        // once per showing: its hide makes it new again.
        box->removeEventFilter(this);
        // Removing first keeps the recorder installed at most once on a box shown many times.
        box->installEventFilter(this);
        Box rec;
        rec.title = box->windowTitle();
        rec.text = box->text();
        rec.icon = box->icon();
        rec.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        rec.escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        rec.modality = box->windowModality();
        QAbstractButton *toPress = nullptr;
        const auto buttons = box->buttons();
        for (QAbstractButton *b : buttons)
            rec.buttons.append(b->text());
        if (!m_answers.isEmpty()) {
            // A queued answer is used up by this box even when no button has its text; the
            // fallbacks below then choose.
            const QString want = m_answers.takeFirst();
            for (QAbstractButton *b : buttons)
                if (b->text() == want)
                    toPress = b;
        }
        if (!toPress)
            toPress = box->escapeButton();
        if (!toPress)
            toPress = box->defaultButton();
        if (!toPress && !buttons.isEmpty())
            toPress = buttons.first();
        rec.pressed = toPress ? toPress->text() : QString();
        m_boxes.append(rec);
        QPointer<QAbstractButton> target(toPress);
        QPointer<QMessageBox> boxPtr(box);
        // Press outside this poll so that the box's own event loop handles it.
        ++m_pressesPending;
        // The press is queued, so the box's own event loop runs it; a button that is gone by then
        // means the box is rejected instead, and a box that is gone too means nothing happens.
        QTimer::singleShot(0, this, [this, target, boxPtr]() {
            --m_pressesPending;
            if (target)
                target->click();
            else if (boxPtr)
                boxPtr->reject();
        });
    }
}

bool ModalBoxRecorder::eventFilter(QObject *watched, QEvent *event)
{
    // Hiding clears the mark, so the next time the same box is shown it is recorded as a new box.
    if (event->type() == QEvent::Hide)
        watched->setProperty("vtestHandled", false);
    return QObject::eventFilter(watched, event);
}

bool ModalBoxRecorder::waitForBoxes(int count, int timeoutMs)
{
    // A box that nobody waits for is answered only once its press has run.
    return QTest::qWaitFor([&]() { return m_boxes.size() >= count && m_pressesPending == 0; }, timeoutMs);
}

} // namespace vtest
