#include "backendconf.h"

#include "atomicfile.h"
#include "configdir.h"
#include "plainfile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The plain file found under the conf file's name. It is identified by
// device and inode, and kept open while that identity is relied on: a file
// removed meanwhile could otherwise hand its inode number to a newcomer.
struct PlainFile {
    quint64 device = 0;
    quint64 inode = 0;
    unsigned mode = 0644;
    int fd = -1;

    PlainFile() = default;
    PlainFile(const PlainFile &) = delete;
    PlainFile &operator=(const PlainFile &) = delete;
    ~PlainFile() { release(); }
    void hold(int openFd, const struct stat &st)
    {
        release();
        fd = openFd;
        device = quint64(st.st_dev);
        inode = quint64(st.st_ino);
        mode = unsigned(st.st_mode & 0777);
    }
    int take()
    {
        const int held = fd;
        fd = -1;
        return held;
    }
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

QString systemError(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

bool isFile(const struct stat &st, quint64 device, quint64 inode)
{
    return S_ISREG(st.st_mode) && quint64(st.st_dev) == device && quint64(st.st_ino) == inode;
}

// What stands under a name instead of a plain file, in the user's words.
QString whatItIs(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("符号链接");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("文件夹");
    if (S_ISREG(st.st_mode))
        return QStringLiteral("另一个文件");
    return QStringLiteral("特殊文件");
}

enum class ReadConf { Read, Unreadable, NotPlain };

// The conf file, read whole only when its name holds a plain file: a link
// there may lead into any file of the user's, and a pipe would never end.
ReadConf readPlainFile(const QString &path, QByteArray *bytes, PlainFile *file, QString *why)
{
    struct stat st {};
    const int fd = openPlainFile(path, O_RDONLY, &st);
    if (fd < 0) {
        const int err = errno;
        struct stat link;
        if (err == ELOOP && ::lstat(QFile::encodeName(path).constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            *why = QStringLiteral("%1 是符号链接").arg(path);
            return ReadConf::NotPlain;
        }
        if (err == EINVAL) {
            *why = QStringLiteral("%1 是%2，不是普通文件").arg(path, whatItIs(st));
            return ReadConf::NotPlain;
        }
        *why = systemError(err);
        return ReadConf::Unreadable;
    }
    file->hold(fd, st);
    bytes->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes->append(buffer, int(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *why = systemError(errno);
            file->release();
            return ReadConf::Unreadable;
        }
    }
    return ReadConf::Read;
}

// Puts `bytes` under `path` in place of the plain file `expected`: a private
// file made beside it is swapped in with one atomic exchange of the two
// names, so no file is ever written through a link and a half-written file
// never stands under the name. Only when what was swapped out is `expected`
// itself does the new file stay; anything else that stands there by then (a
// link, another file, a folder) is swapped back untouched and the write fails
// saying what it found. *written holds the new file, open.
bool replacePlainFile(const QString &path, const QByteArray &bytes, const PlainFile &expected, PlainFile *written,
                      QString *why)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.path());
    const QByteArray name = QFile::encodeName(info.fileName());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *why = QStringLiteral("%1: %2").arg(info.path(), systemError(errno));
        return false;
    }

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(temporaryFileName(info.fileName()));
        fd = ::openat(dirFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *why = QStringLiteral("%1: %2").arg(info.path(), systemError(errno));
        ::close(dirFd);
        return false;
    }
    const auto discard = [&](const QString &reason) {
        *why = reason;
        written->release();
        ::unlinkat(dirFd, temporary.constData(), 0);
        ::close(dirFd);
        return false;
    };

    struct stat st;
    const bool complete = ::fchmod(fd, expected.mode) == 0 && writeFully(fd, bytes) && ::fsync(fd) == 0
                          && ::fstat(fd, &st) == 0;
    if (!complete) {
        const int err = errno;
        ::close(fd);
        return discard(systemError(err));
    }
    written->hold(fd, st);

    struct stat found {};
    if (::renameat2(dirFd, temporary.constData(), dirFd, name.constData(), RENAME_EXCHANGE) == 0) {
        if (::fstatat(dirFd, temporary.constData(), &found, AT_SYMLINK_NOFOLLOW) == 0
            && isFile(found, expected.device, expected.inode)) {
            ::unlinkat(dirFd, temporary.constData(), 0);
            ::close(dirFd);
            return true;
        }
        const QString stranger = QStringLiteral("那里已不是原来的文件，而是%1；未写入任何内容").arg(whatItIs(found));
        // The stranger goes back where it stood, as it was.
        if (::renameat2(dirFd, temporary.constData(), dirFd, name.constData(), RENAME_EXCHANGE) != 0) {
            const QString left = QFile::decodeName(folder + "/" + temporary);
            *why = QStringLiteral("%1；它已被移到 %2：%3").arg(stranger, left, systemError(errno));
            ::close(dirFd);
            return false;
        }
        return discard(stranger);
    }
    const int err = errno;
    if (err == ENOENT)
        return discard(QStringLiteral("文件已不存在"));
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return discard(systemError(err));
    // A file system without the exchange (some network mounts): the name is
    // checked right before a rename, which replaces the name itself and never
    // writes through a link.
    if (::fstatat(dirFd, name.constData(), &found, AT_SYMLINK_NOFOLLOW) != 0)
        return discard(errno == ENOENT ? QStringLiteral("文件已不存在") : systemError(errno));
    if (!isFile(found, expected.device, expected.inode))
        return discard(QStringLiteral("那里已不是原来的文件，而是%1；未写入任何内容").arg(whatItIs(found)));
    if (::renameat(dirFd, temporary.constData(), dirFd, name.constData()) != 0)
        return discard(systemError(errno));
    ::close(dirFd);
    return true;
}

// The rewrite, done at once: Installed here means "written, to be copied",
// *before then holds what the file held until now and *written the file that
// now stands there.
BackendConfOutcome rewriteBackendConf(const QString &confPath, const QString &address, QByteArray *before,
                                      PlainFile *written)
{
    PlainFile found;
    QString why;
    switch (readPlainFile(confPath, before, &found, &why)) {
    case ReadConf::Unreadable:
        return outcome(BackendConfResult::Unchanged, why);
    case ReadConf::NotPlain:
        return outcome(BackendConfResult::NotPlainFile, why);
    case ReadConf::Read:
        break;
    }

    QByteArray after;
    if (!rewriteBackendConfText(*before, address, &after))
        return outcome(BackendConfResult::Unchanged);

    if (!replacePlainFile(confPath, after, found, written, &why))
        return outcome(BackendConfResult::WriteFailed, QStringLiteral("%1: %2").arg(confPath, why));
    return outcome(BackendConfResult::Installed);
}

} // namespace

BackendConfJob::BackendConfJob(QObject *parent) : QObject(parent) {}

BackendConfJob::~BackendConfJob()
{
    abandon();
}

void BackendConfJob::abandon()
{
    if (!m_copy)
        return;
    m_copy->disconnect(this);
    m_copy->kill();
    m_copy->waitForFinished(1000);
    // Cut short, the copy claimed nothing, and neither did the settings.
    const bool copied = m_copy->state() == QProcess::NotRunning && m_copy->exitStatus() == QProcess::NormalExit
                        && m_copy->exitCode() == 0;
    QString why;
    if (!copied && !putBackConf(&why))
        qWarning().noquote() << m_confPath << "未能恢复原来的内容：" << why;
    delete m_copy;
    m_copy = nullptr;
    releaseWritten();
    m_running = false;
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
    PlainFile left;
    const BackendConfOutcome written = rewriteBackendConf(confPath, address, &m_confBefore, &left);
    if (written.result != BackendConfResult::Installed) {
        finish(written);
        return;
    }
    m_confMode = left.mode;
    m_writtenFd = left.take();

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
    // Only into the file the rewrite left: during the copy (the password
    // dialog may stay open for minutes) anybody who may write the folder can
    // have put something else under the name.
    struct stat st;
    if (m_writtenFd < 0 || ::fstat(m_writtenFd, &st) != 0) {
        *why = systemError(m_writtenFd < 0 ? EBADF : errno);
        return false;
    }
    PlainFile rewritten;
    rewritten.device = quint64(st.st_dev);
    rewritten.inode = quint64(st.st_ino);
    rewritten.mode = m_confMode;
    PlainFile restored;
    return replacePlainFile(m_confPath, m_confBefore, rewritten, &restored, why);
}

void BackendConfJob::releaseWritten()
{
    if (m_writtenFd >= 0)
        ::close(m_writtenFd);
    m_writtenFd = -1;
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
    releaseWritten();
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
    case BackendConfResult::NotPlainFile:
        return QStringLiteral("扫描仪配置文件不是普通文件，未读取也未写入，网络设置未生效\n%1").arg(o.detail);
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
    case BackendConfResult::NotPlainFile:
    case BackendConfResult::CopyFailed:
        return true;
    case BackendConfResult::NothingToDo:
    case BackendConfResult::Unchanged:
    case BackendConfResult::Installed:
        return false;
    }
    return false;
}
