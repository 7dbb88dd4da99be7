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
//
// The privileged copy runs "pkexec cp -rf <file> /etc/sane.d" through QProcess
// with an argument list. When the environment variable VELMORA_PRIVILEGED_COPY
// names a program, that program runs instead of pkexec with the same arguments
// ("cp", "-rf", <file>, "/etc/sane.d"); tests use it to stand in for pkexec.

#include <QByteArray>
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
    CopyFailed,      // written, but the copy could not start, crashed, failed or was refused
    Installed,       // written and copied: show "请重启扫描软件"
};
struct BackendConfOutcome {
    BackendConfResult result = BackendConfResult::NothingToDo;
    QString detail;  // what went wrong, for the error box (file name, exit code, process error)
};

// Rewrites the file at `confPath` for `address` (empty: USB, the placeholder)
// atomically, then runs the privileged copy. Blocks until the copy ends (the
// authentication dialog of pkexec included).
BackendConfOutcome installBackendConf(const QString &confPath, const QString &address);

// The whole step for wirteUserTemplateConfig: decides with connectionChange,
// then for BackToUsb writes the placeholder and for NewAddress checks and writes
// `currentAddress`, both on backendConfPath(). A file without a network line
// already means USB, so BackToUsb then stays Unchanged; a new address that
// finds no line to go into is NoNetworkLine.
BackendConfOutcome applyBackendConfiguration(int previousConnectMode, const QString &previousAddress,
                                             bool usbChecked, bool networkChecked,
                                             const QString &currentAddress);

// The error box text for NoNetworkLine, WriteFailed, CopyFailed and
// InvalidAddress; empty for the other results.
QString backendConfErrorText(const BackendConfOutcome &outcome);
// The results that leave the installed backend file as it was although the
// connection changed: the dialog reports them and keeps the old connection.
bool backendConfFailed(const BackendConfOutcome &outcome);

#endif // BACKENDCONF_H
