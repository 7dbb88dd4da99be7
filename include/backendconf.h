#ifndef BACKENDCONF_H
#define BACKENDCONF_H

// The network connection step of the preferences: when the user goes back from
// network to USB, or chooses a new scanner address, the scanner backend's
// configuration file "velmora_mfp.conf" in the configuration folder is
// rewritten and copied into /etc/sane.d with administrator rights.
//
// Only the first uncommented network line is touched: "tcp", one blank, the
// address (or the placeholder "RDX-40xx" that stands for "no network
// scanner"), one blank, "9102". A file without such a line is left as it is.
// The file is replaced atomically and the privileged copy runs only after a
// successful write; its exit status decides between success and an error.
// A copy that fails (or is cut short by the step's end) puts the file back as
// it was, byte for byte: the file, /etc/sane.d and the stored settings then
// all keep the old connection.
//
// The configuration folder is shared by every user, and the file belongs to
// whoever wrote it last: it is read and replaced only as a plain file, never
// through a symbolic link, and the put-back goes only into the very file the
// rewrite left. Whatever else stands under the name by then (a link, another
// file) is left alone, and the outcome says that the file was not put back.
//
// The privileged copy runs "pkexec cp -rf <file> /etc/sane.d" through QProcess
// with an argument list, without blocking the event loop. When the environment variable VELMORA_PRIVILEGED_COPY
// names a program, that program runs instead of pkexec with the same arguments
// ("cp", "-rf", <file>, "/etc/sane.d"); tests use it to stand in for pkexec.

#include <QByteArray>
#include <QObject>
#include <QString>

// The placeholder the network line carries in USB mode.
inline constexpr char kBackendAddressPlaceholder[] = "RDX-40xx";

// The backend configuration file in the configuration folder.
QString backendConfPath();

// True when `address` matches, as a whole, four dot-separated groups of one to
// three digits, the first three 0..255 and the last 0..254 (leading zeros
// allowed). No blanks are trimmed. Used by OK and by template add/rename.
bool isValidScannerAddress(const QString &address);

// What the step has to do, from the group's previous "connect_mode" and "IP"
// and the form's radio buttons and address field.
enum class ConnectionChange {
    None,        // USB with USB stored, or network with the stored address unchanged
    BackToUsb,   // previous connect_mode 1 and USB checked: write the placeholder,
                 // and the caller empties the address field
    NewAddress,  // otherwise, network checked and the address differs from the stored one
};
ConnectionChange connectionChange(int previousConnectMode, const QString &previousAddress,
                                  bool usbChecked, bool networkChecked,
                                  const QString &currentAddress);

// Pure rewrite of the conf text: the first uncommented line of the form
// "tcp <token> 9102" (surrounding blanks, a trailing "#" comment and a "\r"
// line end allowed) becomes "tcp <address> 9102", its indentation and trailing
// comment kept; every other byte stays. An empty `address` writes the
// placeholder. Returns false (and leaves *out alone) when there is no such line.
bool rewriteBackendConfText(const QByteArray &text, const QString &address, QByteArray *out);

enum class BackendConfResult {
    NothingToDo,     // ConnectionChange::None: no file touched, no notice
    Unchanged,       // no network line (or no readable file): left as it is, not copied, no notice
    NoNetworkLine,   // the same for a new address, which therefore cannot take effect: an error
    InvalidAddress,  // NewAddress with an address that fails isValidScannerAddress: nothing written
    WriteFailed,     // the file could not be replaced: not copied
    NotPlainFile,    // the name is a link or no plain file: refused, nothing written, not copied
    CopyFailed,      // the copy could not start, crashed, failed or was refused: the file put back
    Installed,       // written and copied: show "请重启扫描软件"
};
struct BackendConfOutcome {
    BackendConfResult result = BackendConfResult::NothingToDo;
    QString detail;  // what went wrong, for the error box (file name, exit code, process error)
};

// The step, run without blocking the event loop: the file is rewritten at
// once, the privileged copy runs as a child process (pkexec may wait for the
// user's password for as long as it takes), and finished() reports the outcome
// when it is known. Every start is answered by exactly one finished(), always
// after start returned. One step at a time: a start while one runs is refused.
class BackendConfJob : public QObject
{
    Q_OBJECT
public:
    explicit BackendConfJob(QObject *parent = nullptr);
    ~BackendConfJob() override;

    // The whole step for wirteUserTemplateConfig: decides with connectionChange,
    // then for BackToUsb writes the placeholder and for NewAddress checks and
    // writes `currentAddress`, both on backendConfPath(). A file without a
    // network line already means USB, so BackToUsb then stays Unchanged; a new
    // address that finds no line to go into is NoNetworkLine.
    bool start(int previousConnectMode, const QString &previousAddress, bool usbChecked, bool networkChecked,
               const QString &currentAddress);

    // Rewrites the file at `confPath` for `address` (empty: USB, the
    // placeholder) atomically, then copies it.
    bool install(const QString &confPath, const QString &address);

    bool isRunning() const { return m_running; }

    // For the program's end: a copy that still waits (pkexec asking for the
    // password) is ended, and the file put back as a failed copy puts it.
    // The step then ends without an answer. Nothing happens when no copy runs.
    void abandon();

signals:
    void finished(const BackendConfOutcome &outcome);

private:
    void startInstall(const QString &confPath, const QString &address, bool newAddress);
    void finish(BackendConfOutcome outcome);
    void copyEnded(int exitCode, int exitStatus);
    void copyFailedToStart();
    void copyFailed(QString detail);
    bool putBackConf(QString *why);
    void releaseWritten();

    class QProcess *m_copy = nullptr;
    QString m_program;
    bool m_running = false;
    bool m_newAddress = false;   // a missing network line is then an error
    QString m_confPath;
    QByteArray m_confBefore;     // what m_confPath held before the rewrite
    int m_writtenFd = -1;        // the file the rewrite left there, held open: only it is put back
    unsigned m_confMode = 0644;
};

// The error box text for NoNetworkLine, WriteFailed, NotPlainFile, CopyFailed
// and InvalidAddress; empty for the other results.
QString backendConfErrorText(const BackendConfOutcome &outcome);
// The results that leave the installed backend file as it was although the
// connection changed: the dialog reports them and keeps the old connection.
bool backendConfFailed(const BackendConfOutcome &outcome);

#endif // BACKENDCONF_H
