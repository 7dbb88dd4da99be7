#include "userlog.h"

#include "configdir.h"
#include "plainfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int kMaxBodyBytes = 1023;

// Cuts `bytes` to at most `limit` bytes without splitting a UTF-8 sequence.
QByteArray cutUtf8(const QByteArray &bytes, int limit)
{
    if (bytes.size() <= limit)
        return bytes;
    int end = limit;
    // Step back over continuation bytes so the cut lands on a character start.
    while (end > 0 && (static_cast<unsigned char>(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}
} // namespace

QString userLogPath()
{
    return velmoraConfigDir() + QStringLiteral("/USR_LOG.txt");
}

QByteArray userLoginName()
{
    const QByteArray env = qgetenv("LOGNAME");
    if (!env.isEmpty())
        return env;
    if (const passwd *pw = getpwuid(getuid()))
        return QByteArray(pw->pw_name);
    return QByteArray();
}

QByteArray formatUserLogLine(const QDateTime &when, const QByteArray &login, const QString &event)
{
    QByteArray body = QString::fromUtf8("        用户名:").toUtf8();
    body += login;
    if (login.size() < 10)
        body += QByteArray(10 - login.size(), ' ');
    body += event.toUtf8();

    QByteArray line = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    line += cutUtf8(body, kMaxBodyBytes);
    line += '\n';
    return line;
}

void WriteUserLog(const QString &event)
{
    const QByteArray line = formatUserLogLine(QDateTime::currentDateTime(), userLoginName(), event);
    // The log is shared by every user, and so is its folder: whoever put a link
    // (or a pipe) there would receive this user's lines into a file of theirs,
    // or hold up every event. Only a plain file is written; otherwise the line
    // is dropped like one for a missing folder.
    const int fd = openPlainFile(userLogPath(), O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return; // no log folder, no permission, a link or no plain file: the event is dropped
    (void)writeFully(fd, line);
    ::close(fd);
}
