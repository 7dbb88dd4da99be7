#include "showlog.h"
#include "ui_showlog.h"

#include "plainfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool readLogNewestFirst(const QString &path, QStringList *lines)
{
    lines->clear();
    // The shared log is opened without following a link, and only a plain
    // file counts: a link someone else put there must not have this user
    // read their file as the log, nor empty it.
    const int fd = openPlainFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    QList<QByteArray> parts = bytes.split('\n');
    // split() leaves one empty part after a final line feed (and one for an
    // empty file); neither is a line of the log.
    if (!parts.isEmpty() && parts.constLast().isEmpty())
        parts.removeLast();
    for (auto it = parts.crbegin(); it != parts.crend(); ++it)
        lines->append(QString::fromUtf8(*it));
    return true;
}

bool resetLogFile(const QString &path)
{
    // Emptied only as a plain file, never through a link, as it is read.
    const int fd = openPlainFile(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool written = ::ftruncate(fd, 0) == 0;
    while (written) {
        const ssize_t n = ::write(fd, "\n", 1);
        if (n < 0 && errno == EINTR)
            continue;
        written = n == 1;
        break;
    }
    return ::close(fd) == 0 && written;
}

showLog::showLog(QWidget *parent) : QDialog(parent), ui(new Ui::showLog)
{
    ui->setupUi(this);
}

showLog::~showLog()
{
    delete ui;
}

void showLog::showUserLog(QString logfile)
{
    ui->listWidget->clear();
    m_logfileFIle = logfile;
    m_cleared = false;
    QStringList lines;
    if (readLogNewestFirst(logfile, &lines))
        ui->listWidget->addItems(lines);
}

void showLog::on_clear_clicked()
{
    ui->listWidget->clear();
    m_cleared = true;
}

void showLog::on_close_clicked()
{
    // Only the user's "清空日志" may cost the log its lines: an empty list can
    // also mean the file was unreadable, and lines may have been appended since.
    if (m_cleared && ui->listWidget->count() == 0) {
        if (!resetLogFile(m_logfileFIle))
            return;
        m_cleared = false;
    }
    close();
}
