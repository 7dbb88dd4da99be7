#include "showlog.h"
#include "ui_showlog.h"

#include <QFile>

bool readLogNewestFirst(const QString &path, QStringList *lines)
{
    lines->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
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
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write("\n", 1) == 1;
    file.close();
    return written && file.error() == QFileDevice::NoError;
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
