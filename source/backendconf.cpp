#include "backendconf.h"

#include "configdir.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const char kSaneConfigFolder[] = "/etc/sane.d";

// Indentation, the address token, and what follows "9102" (blanks and an
// optional comment), of a line that is not itself a comment.
const QRegularExpression &networkLinePattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([ \\t]*)tcp[ \\t]+(\\S+)[ \\t]+9102([ \\t]*(?:#.*)?)")));
    return pattern;
}

bool addressFitsOnLine(const QString &address)
{
    for (const QChar c : address)
        if (c.isSpace() || c == QLatin1Char('#'))
            return false;
    return true;
}

BackendConfOutcome outcome(BackendConfResult result, const QString &detail = QString())
{
    BackendConfOutcome o;
    o.result = result;
    o.detail = detail;
    return o;
}

} // namespace

QString backendConfPath()
{
    return velmoraConfigDir() + QStringLiteral("/velmora_mfp.conf");
}

bool isValidScannerAddress(const QString &address)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-4]|[01]?\\d\\d?)")));
    // \d would also take other scripts' digits; the backend reads ASCII only.
    for (const QChar c : address)
        if (c.isDigit() && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    return pattern.match(address).hasMatch();
}

ConnectionChange connectionChange(int previousConnectMode, const QString &previousAddress,
                                  bool usbChecked, bool networkChecked,
                                  const QString &currentAddress)
{
    if (previousConnectMode == 1 && usbChecked)
        return ConnectionChange::BackToUsb;
    // Coming from USB the file holds the placeholder, whatever address the
    // group kept from an earlier edit, so the address must be written too.
    if (networkChecked && (previousConnectMode != 1 || previousAddress != currentAddress))
        return ConnectionChange::NewAddress;
    return ConnectionChange::None;
}

bool rewriteBackendConfText(const QByteArray &text, const QString &address, QByteArray *out)
{
    const QString written = address.isEmpty() ? QString::fromLatin1(kBackendAddressPlaceholder) : address;
    if (!addressFitsOnLine(written))
        return false;

    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        const bool crlf = line.endsWith('\r');
        const QString body = QString::fromUtf8(crlf ? line.left(line.size() - 1) : line);
        const QRegularExpressionMatch m = networkLinePattern().match(body);
        if (!m.hasMatch())
            continue;
        QString replaced = m.captured(1) + QStringLiteral("tcp ") + written + QStringLiteral(" 9102") + m.captured(3);
        line = replaced.toUtf8();
        if (crlf)
            line.append('\r');
        if (out)
            *out = lines.join('\n');
        return true;
    }
    return false;
}

BackendConfOutcome installBackendConf(const QString &confPath, const QString &address)
{
    QFile in(confPath);
    if (!in.open(QIODevice::ReadOnly))
        return outcome(BackendConfResult::Unchanged, in.errorString());
    const QByteArray before = in.readAll();
    const bool readOk = in.error() == QFileDevice::NoError;
    in.close();
    if (!readOk)
        return outcome(BackendConfResult::Unchanged, in.errorString());

    QByteArray after;
    if (!rewriteBackendConfText(before, address, &after))
        return outcome(BackendConfResult::Unchanged);

    // A half-written file would leave the backend without any device; the
    // old file stays until the new one is complete.
    QSaveFile out(confPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(after) != after.size() || !out.commit()) {
        const QString why = out.errorString();
        out.cancelWriting();
        return outcome(BackendConfResult::WriteFailed, QStringLiteral("%1: %2").arg(confPath, why));
    }

    QString program = qEnvironmentVariable("VELMORA_PRIVILEGED_COPY");
    if (program.isEmpty())
        program = QStringLiteral("pkexec");
    const QStringList arguments{QStringLiteral("cp"), QStringLiteral("-rf"),
                                QFileInfo(confPath).absoluteFilePath(),
                                QString::fromLatin1(kSaneConfigFolder)};
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(program, arguments);
    // pkexec may wait for the user's password for as long as it takes.
    if (!copy.waitForStarted(-1))
        return outcome(BackendConfResult::CopyFailed, QStringLiteral("%1: %2").arg(program, copy.errorString()));
    copy.closeWriteChannel();
    copy.waitForFinished(-1);
    const QString output = QString::fromLocal8Bit(copy.readAll()).trimmed();
    if (copy.exitStatus() != QProcess::NormalExit)
        return outcome(BackendConfResult::CopyFailed, QStringLiteral("%1: %2").arg(program, copy.errorString()));
    if (copy.exitCode() != 0) {
        QString detail = QStringLiteral("%1 exit %2").arg(program).arg(copy.exitCode());
        if (!output.isEmpty())
            detail += QStringLiteral(": ") + output;
        return outcome(BackendConfResult::CopyFailed, detail);
    }
    return outcome(BackendConfResult::Installed);
}

BackendConfOutcome applyBackendConfiguration(int previousConnectMode, const QString &previousAddress,
                                             bool usbChecked, bool networkChecked,
                                             const QString &currentAddress)
{
    switch (connectionChange(previousConnectMode, previousAddress, usbChecked, networkChecked, currentAddress)) {
    case ConnectionChange::None:
        return outcome(BackendConfResult::NothingToDo);
    case ConnectionChange::BackToUsb:
        return installBackendConf(backendConfPath(), QString());
    case ConnectionChange::NewAddress: {
        // Template add and rename reach this without OK's check.
        if (!isValidScannerAddress(currentAddress))
            return outcome(BackendConfResult::InvalidAddress, currentAddress);
        BackendConfOutcome result = installBackendConf(backendConfPath(), currentAddress);
        // Silence here would leave the user believing the scanner is set up.
        if (result.result == BackendConfResult::Unchanged) {
            result.result = BackendConfResult::NoNetworkLine;
            result.detail = result.detail.isEmpty() ? backendConfPath()
                                                    : QStringLiteral("%1: %2").arg(backendConfPath(), result.detail);
        }
        return result;
    }
    }
    return outcome(BackendConfResult::NothingToDo);
}

QString backendConfErrorText(const BackendConfOutcome &o)
{
    switch (o.result) {
    case BackendConfResult::InvalidAddress:
        return QStringLiteral("请输入正确格式的IP");
    case BackendConfResult::NoNetworkLine:
        return QStringLiteral("扫描仪配置文件中没有网络连接行，网络设置未生效\n%1").arg(o.detail);
    case BackendConfResult::WriteFailed:
        return QStringLiteral("扫描仪配置文件写入失败，网络设置未生效\n%1").arg(o.detail);
    case BackendConfResult::CopyFailed:
        return QStringLiteral("扫描仪配置文件未能复制到%1，网络设置未生效\n%2")
            .arg(QString::fromLatin1(kSaneConfigFolder), o.detail);
    default:
        return QString();
    }
}

bool backendConfFailed(const BackendConfOutcome &o)
{
    switch (o.result) {
    case BackendConfResult::NoNetworkLine:
    case BackendConfResult::InvalidAddress:
    case BackendConfResult::WriteFailed:
    case BackendConfResult::CopyFailed:
        return true;
    case BackendConfResult::NothingToDo:
    case BackendConfResult::Unchanged:
    case BackendConfResult::Installed:
        return false;
    }
    return false;
}
