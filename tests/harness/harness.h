#ifndef VELMORA_TEST_HARNESS_H
#define VELMORA_TEST_HARNESS_H

// One environment for every test program: a private HOME, LOGNAME "clerk", a
// private configuration folder (VELMORA_CONFIG_DIR), a SANE configuration folder
// whose dll.conf lists only velmora_mfp, LD_LIBRARY_PATH reaching the simulated
// backend, the backend's script and log files, and the offscreen platform.

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtTest>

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

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// Empties HOME's page folder and the configuration folder between cases.
void resetUserFiles();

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
    };

    explicit ModalBoxRecorder(QObject *parent = nullptr);
    ~ModalBoxRecorder() override;

    // Queue the text of the button to press in the next box.
    void answer(const QString &buttonText) { m_answers.append(buttonText); }
    QList<Box> boxes() const { return m_boxes; }
    void clear() { m_boxes.clear(); m_answers.clear(); }
    // Waits until `count` boxes have been recorded in all.
    bool waitForBoxes(int count, int timeoutMs = 5000);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void poll();
    QTimer m_timer;
    QList<Box> m_boxes;
    QStringList m_answers;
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
