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

namespace {

// A half-written file would leave the backend without any device: the old
// file stays until the new one is complete.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *why)
{
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
        return true;
    *why = out.errorString();
    out.cancelWriting();
    return false;
}

// The rewrite, done at once: Installed here means "written, to be copied",
// and *before then holds what the file held until now.
BackendConfOutcome rewriteBackendConf(const QString &confPath, const QString &address, QByteArray *before)
{
    QFile in(confPath);
    if (!in.open(QIODevice::ReadOnly))
        return outcome(BackendConfResult::Unchanged, in.errorString());
    *before = in.readAll();
    const bool readOk = in.error() == QFileDevice::NoError;
    in.close();
    if (!readOk)
        return outcome(BackendConfResult::Unchanged, in.errorString());

    QByteArray after;
    if (!rewriteBackendConfText(*before, address, &after))
        return outcome(BackendConfResult::Unchanged);

    QString why;
    if (!replaceFile(confPath, after, &why))
        return outcome(BackendConfResult::WriteFailed, QStringLiteral("%1: %2").arg(confPath, why));
    return outcome(BackendConfResult::Installed);
}

} // namespace

BackendConfJob::BackendConfJob(QObject *parent) : QObject(parent) {}

BackendConfJob::~BackendConfJob()
{
    if (m_copy) {
        m_copy->disconnect(this);
        m_copy->kill();
        m_copy->waitForFinished(1000);
        // Cut short, the copy claimed nothing, and neither did the settings.
        const bool copied = m_copy->state() == QProcess::NotRunning && m_copy->exitStatus() == QProcess::NormalExit
                            && m_copy->exitCode() == 0;
        QString why;
        if (!copied && !putBackConf(&why))
            qWarning() << "velmora_mfp.conf not put back:" << m_confPath << why;
    }
}

bool BackendConfJob::start(int previousConnectMode, const QString &previousAddress, bool usbChecked,
                           bool networkChecked, const QString &currentAddress)
{
    if (m_running)
        return false;
    m_running = true;
    switch (connectionChange(previousConnectMode, previousAddress, usbChecked, networkChecked, currentAddress)) {
    case ConnectionChange::None:
        finish(outcome(BackendConfResult::NothingToDo));
        break;
    case ConnectionChange::BackToUsb:
        startInstall(backendConfPath(), QString(), false);
        break;
    case ConnectionChange::NewAddress:
        // Template add and rename reach this without OK's check.
        if (!isValidScannerAddress(currentAddress))
            finish(outcome(BackendConfResult::InvalidAddress, currentAddress));
        else
            startInstall(backendConfPath(), currentAddress, true);
        break;
    }
    return true;
}

bool BackendConfJob::install(const QString &confPath, const QString &address)
{
    if (m_running)
        return false;
    m_running = true;
    startInstall(confPath, address, false);
    return true;
}

void BackendConfJob::startInstall(const QString &confPath, const QString &address, bool newAddress)
{
    m_newAddress = newAddress;
    m_confPath = confPath;
    const BackendConfOutcome written = rewriteBackendConf(confPath, address, &m_confBefore);
    if (written.result != BackendConfResult::Installed) {
        finish(written);
        return;
    }

    m_program = qEnvironmentVariable("VELMORA_PRIVILEGED_COPY");
    if (m_program.isEmpty())
        m_program = QStringLiteral("pkexec");
    const QStringList arguments{QStringLiteral("cp"), QStringLiteral("-rf"), QFileInfo(confPath).absoluteFilePath(),
                                QString::fromLatin1(kSaneConfigFolder)};
    m_copy = new QProcess(this);
    m_copy->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_copy, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { copyEnded(exitCode, int(status)); });
    connect(m_copy, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            copyFailedToStart();
    });
    m_copy->start(m_program, arguments);
    m_copy->closeWriteChannel();
}

void BackendConfJob::copyFailedToStart()
{
    const QString why = m_copy->errorString();
    m_copy->deleteLater();
    m_copy = nullptr;
    copyFailed(QStringLiteral("%1: %2").arg(m_program, why));
}

void BackendConfJob::copyFailed(QString detail)
{
    // /etc/sane.d and the stored settings keep the old connection: so does
    // the file, or it would claim a connection that was never made.
    QString why;
    if (!putBackConf(&why))
        detail += QStringLiteral("\n%1 未能恢复原来的内容：%2").arg(m_confPath, why);
    finish(outcome(BackendConfResult::CopyFailed, detail));
}

bool BackendConfJob::putBackConf(QString *why)
{
    return replaceFile(m_confPath, m_confBefore, why);
}

void BackendConfJob::copyEnded(int exitCode, int exitStatus)
{
    const QString output = QString::fromLocal8Bit(m_copy->readAll()).trimmed();
    const QString why = m_copy->errorString();
    m_copy->deleteLater();
    m_copy = nullptr;
    if (exitStatus != QProcess::NormalExit) {
        copyFailed(QStringLiteral("%1: %2").arg(m_program, why));
        return;
    }
    if (exitCode != 0) {
        QString detail = QStringLiteral("%1 exit %2").arg(m_program).arg(exitCode);
        if (!output.isEmpty())
            detail += QStringLiteral(": ") + output;
        copyFailed(detail);
        return;
    }
    finish(outcome(BackendConfResult::Installed));
}

void BackendConfJob::finish(BackendConfOutcome result)
{
    // Silence would leave the user believing the scanner is set up.
    if (m_newAddress && result.result == BackendConfResult::Unchanged) {
        result.result = BackendConfResult::NoNetworkLine;
        result.detail = result.detail.isEmpty() ? m_confPath : QStringLiteral("%1: %2").arg(m_confPath, result.detail);
    }
    m_newAddress = false;
    // From the event loop, so the answer never comes before start returned.
    QMetaObject::invokeMethod(this, [this, result]() {
        m_running = false;
        emit finished(result);
    }, Qt::QueuedConnection);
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
