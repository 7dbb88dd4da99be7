#ifndef USERLOG_H
#define USERLOG_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

// "USR_LOG.txt" in the configuration folder.
QString userLogPath();

// LOGNAME, or the login name of the process's user when LOGNAME is unset.
QByteArray userLoginName();

// One complete log line: "%Y-%m-%d %H:%M:%S", eight blanks, "用户名:", the login
// name left-justified in 10 columns, the event text, "\n". The body after the time
// is cut to 1023 bytes, never in the middle of a UTF-8 character. The event is
// data: a '%' in it is written as it stands.
QByteArray formatUserLogLine(const QDateTime &when, const QByteArray &login, const QString &event);

// Appends one line for `event` with a single write, so lines written by two
// threads never interleave. A log that cannot be opened, or that is not a
// plain file (a link is never followed), drops the line.
void WriteUserLog(const QString &event);

#endif // USERLOG_H
