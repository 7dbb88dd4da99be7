#ifndef VELMORA_TEST_HARNESS_H
#define VELMORA_TEST_HARNESS_H

// One environment for every test program: a private HOME, LOGNAME "clerk", a
// private configuration folder (VELMORA_CONFIG_DIR), a SANE configuration folder
// whose dll.conf lists only velmora_mfp, LD_LIBRARY_PATH reaching the simulated
// backend, the backend's script and log files, and the offscreen platform.

#include <QApplication>
#include <QComboBox>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPair>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <sane/sane.h>

#include "pagedatabase.h"

#include <functional>

namespace vtest {

struct Environment {
    QString root;           // the temporary folder holding everything below
    QString home;           // HOME
    QString configDir;      // VELMORA_CONFIG_DIR
    QString saneConfigDir;  // SANE_CONFIG_DIR (dll.conf, velmora_mfp.conf)
    QString backendScript;  // VELMORA_MFP_SCRIPT
    QString backendLog;     // VELMORA_MFP_LOG
};

// Creates the environment once per process; call before the QApplication exists.
const Environment &setUp();
const Environment &env();

// Replaces the backend's fault/device script (see sim_backend/README.md).
void writeBackendScript(const QString &text);
// Lines of the backend's log, and a way to start it afresh.
QStringList backendLog();
void clearBackendLog();
// Only the "set" lines of the backend's log: the options programmed, in order.
QStringList backendSetLines();

// Writes the script with a line naming the running case, so that every case
// starts with fresh counters (the backend restarts them when the text changes),
// lets the backend re-read it and starts its log afresh.
void loadScript(const QString &text);

// The program's scanner (scannerowner.h) as the GUI thread sees it between
// jobs: the open handle, null when none is open or while a job, a preview or
// a re-open holds the scanner.
SANE_Handle device();
// Opens `name` as the program's scanner, as the selection dialog does: the
// status of sane_open; the program's handle is set only when it succeeded.
SANE_Status openDevice(const char *name);
// Closes the program's scanner when one is open, whoever holds it (a case
// may have left it with a job or a preview of its own making).
void closeDevice();

// The index of the option called `name` on an open device, -1 when it has none.
int optionIndex(SANE_Handle h, const char *name);

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// Empties HOME's page folder and the configuration folder between cases.
void resetUserFiles();

// The rows of the page table as the sqlite3 program reads them, in id order,
// each "id|path|filename|type|resolution"; none when there is no database.
QStringList pageTableRows();
// The names of the tables in the page database, sorted, as the sqlite3 program
// reads them; none when there is no database.
QStringList pageDatabaseTables();

// The page table as libsqlite3 reads it, apart from PageDatabase, in id
// order; none when the database or its table cannot be read.
QList<PageRow> readPageTable();
// Runs `sql` on the page database through libsqlite3; true when it ran.
bool runPageSql(const char *sql);

// Page tables a user can end up with, made from the one in HOME's page folder
// (a table with rows, made beforehand), each false when it cannot be made:
// - one SQLite reads but will not write, for every user, root included:
//   its header asks for a newer writer than SQLite (file format write
//   version 3), which SQLite answers by opening it read-only;
// - one whose table SQLite finds damaged: the table's own page overwritten.
bool forbidWritingPageTable();
bool damagePageTable();

// Another program holding the page table, as the sqlite3 program does with an
// open transaction, from hold() until letGo() or the end of the holder; what
// it did in it is rolled back.
class PageTableHolder
{
public:
    enum class Lock {
        Exclusive,      // BEGIN EXCLUSIVE: nobody else reads or writes
        PendingInsert,  // BEGIN IMMEDIATE and an insert not yet committed:
                        // others still read, only they cannot write
    };
    PageTableHolder() = default;
    PageTableHolder(const PageTableHolder &) = delete;
    PageTableHolder &operator=(const PageTableHolder &) = delete;
    ~PageTableHolder();
    // Makes the table when there is none, then holds it; true once the lock
    // is seen from another connection that does not wait: a reader finds an
    // exclusive hold busy; a pending insert lets the reader read and turns a
    // writer away.
    bool hold(Lock lock = Lock::Exclusive);
    bool letGo();

private:
    QProcess m_holder;
};

// Mounts for faults that root cannot otherwise meet: a full disk (a small
// tmpfs) and a read-only folder (a read-only bind mount). The test program
// first gets mounts of its own (a private mount namespace), so that nothing
// mounted outlives it. Each returns false, with `why` filled in, where the
// machine does not allow it.
bool mountTmpfs(const QString &folder, int kilobytes, QString *why);
bool mountReadOnly(const QString &folder, QString *why);
void unmount(const QString &folder);
// Writes into `folder` until its file system is full; true once it is.
bool fillFileSystem(const QString &folder);

// The ways a file cannot be written, made for the file at `path` and taken
// away again. Root writes into any folder whatever its mode: a file where the
// folder should be stands in for a folder without write permission, and a
// read-only mount is the real thing where mounts are allowed. The causes are
// the rows addFileFaultRows adds ("cause", and the error the system gives).
class FileFault
{
public:
    FileFault(const QString &cause, const QString &path) : m_cause(cause), m_path(path) {}
    ~FileFault() { unmount(folder()); }
    FileFault(const FileFault &) = delete;
    FileFault &operator=(const FileFault &) = delete;

    QString folder() const;
    // Before the file is first written (a full disk needs a small file
    // system of its own); false, with `why`, when the machine cannot have
    // this fault.
    bool prepare(QString *why);
    bool make(QString *why);
    // True once the file can be written again.
    bool takeAway();
    // The file as the fault left it to be seen: the moved folder's file while
    // a file stands in the folder's place.
    QByteArray fileBytes() const;

private:
    QString moved() const { return folder() + QStringLiteral(".moved"); }
    QString m_cause;
    QString m_path;
};
void addFileFaultRows();

// The per-user settings file of the simulated scanner's model, as the program
// names it for the user "clerk".
QString userIniPath();
// Reads the file afresh, as the next run of the program would: what is on
// the disk, whatever the program holds in memory.
QString storedSetting(const QString &group, const QString &key);
QString settingOnDisk(const QString &path, const QString &group, const QString &key);
// Writes "group/key" = value pairs into that file.
void writeIni(const QList<QPair<QString, QString>> &pairs);

// The texts of a combo box's entries, in order.
QStringList comboItems(QComboBox *box);

// The child of `parent` called `name`; a missing one ends the test program,
// since every later step would only fail less clearly.
template <class T>
T *child(QObject *parent, const QString &name)
{
    T *w = parent->findChild<T *>(name);
    if (!w)
        qFatal("no child %s", qPrintable(name));
    return w;
}

// Runs `act` on the first visible top-level widget of type T, from inside
// whatever modal loop is running by then.
template <class T>
void whenShown(const std::function<void(T *)> &act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(t);
                return;
            }
        }
    });
    timer->start();
}

// Watches for modal message boxes, records what they said and answers them by
// pressing a button: the next queued answer when there is one, otherwise the
// box's escape button (or its default button, or its first one).
class ModalBoxRecorder : public QObject
{
    Q_OBJECT
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;   // button texts, in the box's order
        QString pressed;       // the text of the button the recorder pressed
        QString defaultButton; // the default button's text, empty without one
        QString escapeButton;  // the Escape button's text when one was set
        Qt::WindowModality modality = Qt::NonModal;
    };

    explicit ModalBoxRecorder(QObject *parent = nullptr);
    ~ModalBoxRecorder() override;

    // Queue the text of the button to press in the next box.
    void answer(const QString &buttonText) { m_answers.append(buttonText); }
    QList<Box> boxes() const { return m_boxes; }
    void clear() { m_boxes.clear(); m_answers.clear(); }
    // Waits until `count` boxes have been recorded in all, and answered.
    bool waitForBoxes(int count, int timeoutMs = 5000);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void poll();
    QTimer m_timer;
    QList<Box> m_boxes;
    QStringList m_answers;
    int m_pressesPending = 0;
};

} // namespace vtest

// Like QTEST_MAIN, but sets up the shared environment first.
#define VELMORA_TEST_MAIN(TestObject)                                   \
    int main(int argc, char **argv)                                     \
    {                                                                   \
        vtest::setUp();                                                 \
        QApplication app(argc, argv);                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                        \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }

#endif // VELMORA_TEST_HARNESS_H
