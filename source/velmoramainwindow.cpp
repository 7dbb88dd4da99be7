#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include "scanstate.h"
#include "setparam.h"

#include <QAction>
#include <QMenu>

VelmoraMainwindow::VelmoraMainwindow(QWidget *parent)
    : QMainWindow(parent)
{
    // The form's icons live in the core library's resources; a static library
    // drops them unless something refers to them.
    Q_INIT_RESOURCE(picture);

    // 1. form (its setup also links the on_<object>_<signal> slots) and title
    ui = new Ui::VelmoraMainwindow;
    ui->setupUi(this);
    setWindowTitle(tr("岚禾扫描处理软件"));

    // 2. actions that need a page shown or edited first
    for (QAction *action : { ui->zoom_in, ui->transfer_left, ui->transfer_right,
                             ui->brightness_set, ui->contrast_set, ui->action_merge_lr,
                             ui->action_merge_tb, ui->action_split_lr, ui->action_split_tb,
                             ui->gamma, ui->sharpen, ui->hot_pixel, ui->ripewight,
                             ui->action_cut, ui->correct, ui->clearblackline, ui->save,
                             ui->undo, ui->redo })
        action->setEnabled(false);

    // 3. thumbnail list selection and drops
    ui->listWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui->listWidget->setAcceptDrops(true);

    // 4. dialogs and workers kept for the program's lifetime
    setparam = new SetParam();

    // 5. wiring: saved page -> thumbnail list

    // 6. File menu
    pScan = new QAction(tr("扫描"), this);
    pActionA = new QAction(tr("首选项"), this);
    pQuit = new QAction(tr("退出"), this);
    ui->menu_file->addAction(pScan);
    ui->menu_file->addAction(pActionA);
    ui->menu_file->addAction(pQuit);

    // 7. wiring: File menu, scan worker, export worker, scan progress
    connect(pActionA, &QAction::triggered, this, &VelmoraMainwindow::interfaces_clicked);

    // 8. scroll area and image view

    // 9. wiring: image view, zoom actions, "设定"
    connect(ui->setting, &QAction::triggered, this, &VelmoraMainwindow::interfaces_clicked);

    // 10. deskew preview window and its wiring

    // 11. scan worker, save semaphore, save worker

    // 12. thumbnail context menu
    m_popMenu = new QMenu(this);
    m_popMenu->addSeparator();
    m_deleteSeeds = new QAction(tr("删除图片"), this);
    m_deleteSeeds->setToolTip(QStringLiteral("删除选中图片"));
    m_clearSeeds = new QAction(tr("清空图片"), this);
    m_clearSeeds->setToolTip(QStringLiteral("删除列表中的所有图片"));
    m_saveimageas = new QAction(tr("导出图片"), this);
    m_saveimageas->setToolTip(QStringLiteral("导出选中图片"));
    m_popMenu->addAction(m_deleteSeeds);
    m_popMenu->addAction(m_clearSeeds);
    m_popMenu->addAction(m_saveimageas);

    // 13. wiring: context menu and thumbnail list

    // 14. image adjustment dialog and its wiring

    // 15. busy notice and its wiring

    // 16. delayed scan countdown and its wiring
}

VelmoraMainwindow::~VelmoraMainwindow()
{
    delete ui;
}

SetParam *VelmoraMainwindow::getsetparam()
{
    return setparam;
}

void VelmoraMainwindow::interfaces_clicked()
{
    // Application-modal by its own form; show() rather than exec() so that no
    // nested event loop runs while a scan worker's signals may arrive.
    setparam->show();
    setparam->raise();
    setparam->activateWindow();
}
