#include "progressdialog.h"
#include "ui_progressdialog.h"

#include "notify.h"

#include <QCloseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

QString remainingTimeText(qint64 microseconds)
{
    qint64 s = std::max<qint64>(microseconds, 0) / 1000000;
    if (s % 5 != 0)
        s += 5 - s % 5;
    const qint64 hours = s / 3600;
    const qint64 minutes = (s % 3600) / 60;
    const qint64 seconds = s % 60;
    if (hours >= 1)
        return QStringLiteral("   %1 小时   %2 分钟   %3 秒").arg(hours).arg(minutes).arg(seconds);
    if (minutes >= 1)
        return QStringLiteral("   %1 分钟   %2 秒").arg(minutes).arg(seconds);
    if (seconds >= 1)
        return QStringLiteral("  大约  %1 秒").arg(seconds);
    return QStringLiteral("  大约  5 秒");
}

ProgressDialog::ProgressDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    ui->cancleButton->setFocusPolicy(Qt::NoFocus);
    m_Timer = new QTimer(this);
    // The text changes only with a new report, and each report starts the
    // timer again: one tick per report, not a thousand a second on the GUI
    // thread for as long as the run lasts.
    m_Timer->setSingleShot(true);
    connect(m_Timer, &QTimer::timeout, this, &ProgressDialog::updateProgressBar);
    ui->progressBar->setValue(0);
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::setCount(int count)
{
    m_count = count;
    ui->progressBar->setRange(0, count);
}

void ProgressDialog::setValue(int percent)
{
    ui->progressBar->setValue(percent);
}

void ProgressDialog::setTitle(QString title)
{
    showTitle(title);
}

void ProgressDialog::showTitle(const QString &title)
{
    // A document's name is long ("20261212-195850-57420846.pdf"): shortened in
    // the middle, its start and its extension stay readable.
    QLabel *line = ui->titleName;
    line->setText(line->fontMetrics().elidedText(title, Qt::ElideMiddle, line->contentsRect().width()));
    line->setToolTip(title);
}

void ProgressDialog::setProgressFilename(QString filename)
{
    ui->filename->setText(filename);
}

void ProgressDialog::setProgressLabel(int strindex)
{
    ui->progressLabel->setText(QStringLiteral("%1/%2").arg(strindex).arg(m_count));
    ui->remain_index->setText(QString::number(m_count - strindex));
    ui->progressBar->setRange(0, m_count);
    ui->progressBar->setValue(strindex);
}

void ProgressDialog::setStepShare(int percent)
{
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(std::clamp(percent, 0, 100));
}

void ProgressDialog::setRemainTime(qint64 time)
{
    m_remaintime = time;
    m_Timer->start(1);
}

void ProgressDialog::setProgressEnd()
{
    m_Timer->stop();
    ui->remain_time->setText(QStringLiteral("正在计算..."));
}

void ProgressDialog::updateProgressBar()
{
    const QString text = remainingTimeText(m_remaintime);
    if (ui->remain_time->text() != text)
        ui->remain_time->setText(text);
}

void ProgressDialog::on_cancleButton_clicked()
{
    showTitle(QStringLiteral("正在取消..."));
    m_Timer->stop();
    emit convert_cancled();
}

void ProgressDialog::shownRunOver()
{
    ++m_runsOver;
}

bool ProgressDialog::askToCancel()
{
    enum { Yes, No };
    // The question waits in a loop of its own while the converters go on:
    // the run may end, and the dialog take up the other converter's run,
    // before the user answers. Cancelling then would stop a run the user
    // never asked about.
    const quint64 askedAbout = m_runsOver;
    if (askUser(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("是否取消当前操作?"),
                { AnswerButton::ofText(QStringLiteral("是"), QMessageBox::YesRole),
                  AnswerButton::ofText(QStringLiteral("否"), QMessageBox::NoRole) },
                No, -1, this)
            != Yes
        || askedAbout != m_runsOver)
        return false;
    on_cancleButton_clicked();
    return true;
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    // Once cancelled the window may go; the converter stops before its next
    // item, and the main window's end of the run still follows its report.
    if (!askToCancel()) {
        event->ignore();
        return;
    }
    // Rejected, as Escape's "是" leaves it: whoever shows the dialog hears
    // that the user has closed it. (QDialog's own closeEvent does the same,
    // but through the reject() that asks.)
    QDialog::reject();
    event->accept();
}

void ProgressDialog::reject()
{
    if (askToCancel())
        QDialog::reject();
}

void ProgressDialog::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // So that a style sheet's background applies to the dialog itself.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
