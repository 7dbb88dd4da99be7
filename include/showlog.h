#ifndef SHOWLOG_H
#define SHOWLOG_H

#include <QDialog>
#include <QString>
#include <QStringList>

namespace Ui {
class showLog;
}

// The log's lines, newest (last written) first, each decoded as UTF-8. Empty
// lines count; a final line feed adds no empty line, and a last line without
// one is kept. False (and no lines) when the file cannot be read or is not a
// plain file: a link is never followed.
bool readLogNewestFirst(const QString &path, QStringList *lines);

// Reduces the log to a single line feed. False, with the file as it was, when
// it cannot be opened for writing or is not a plain file (a link is never
// followed).
bool resetLogFile(const QString &path);

// Shows the user log newest first. "清空日志" empties the list; "关闭" after it
// reduces the file to one line feed. Nothing else ever writes the file: not a
// close by the frame or Escape, and not a list that is empty only because the
// file could not be read.
class showLog : public QDialog
{
    Q_OBJECT

public:
    explicit showLog(QWidget *parent = nullptr);
    ~showLog() override;

    void showUserLog(QString logfile);

private slots:
    void on_clear_clicked();
    void on_close_clicked();

private:
    Ui::showLog *ui;
    QString m_logfileFIle;
    bool m_cleared = false;   // the user asked for the log to be emptied since the last showing
};

#endif // SHOWLOG_H
