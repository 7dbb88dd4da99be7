/*
 * Implements the dialog shown while scanners are searched for. It has two pages with hidden tabs.
 * searchdev_or_error shows page 0 when a search starts, hides the dialog when a device was found,
 * and switches to page 1 when none was. Help explains the likely causes and then closes the
 * dialog.
 */
#include "searchwarring.h"
#include "ui_searchwarring.h"

#include "notify.h"

SearchWarring::SearchWarring(QWidget *parent)
    : QDialog(parent)
{
    Q_INIT_RESOURCE(picture);
    ui = new Ui::SearchWarring;
    ui->setupUi(this);
    setFixedSize(size());
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    // The pages are switched by the program; the user never sees tabs.
    ui->tabWidget->setStyleSheet(QStringLiteral("QTabBar::tab {height: 0px;width: 0px;}"));
}

SearchWarring::~SearchWarring()
{
    delete ui;
}

void SearchWarring::searchdev_or_error(bool searching, bool found)
{
    if (searching) {
        ui->tabWidget->setCurrentIndex(0);
        show();
    } else if (found) {
        hide();
    } else {
        // After a failed search the dialog stays open, now showing the error page, until the user
        // closes it.
        ui->tabWidget->setCurrentIndex(1);
    }
}

void SearchWarring::on_error_sure_clicked()
{
    close();
}

void SearchWarring::on_help_clicked()
{
    tellUser(QMessageBox::Information, QStringLiteral("没有可用的扫描仪"),
             QStringLiteral("可能的原因：\n"
                            "1、扫描仪未连接或未开机\n"
                            "2、驱动不支持当前设备或安装失败\n"
                            "3、驱动缺少必要的依赖文件\n"),
             Wait::ForAnswer);
    // Closed only after the message box has been answered, since the call waits for the answer.
    close();
}
