#include "devicelist.h"
#include "ui_devicelist.h"

#include "pagedatabase.h"
#include "pagesaver.h"
#include "scannerowner.h"
#include "scanstate.h"
#include "searchscanner.h"
#include "searchwarring.h"
#include "setparam.h"
#include "userlog.h"
#include "velmoramainwindow.h"
#include "notify.h"

#include <QGuiApplication>
#include <QScreen>

#include <sane/sane.h>

#include <cstdio>

namespace {
// SANE device names start with the backend's "velmora_mfp:" prefix, which says
// nothing to the user.
constexpr int kBackendPrefixLength = 12;
}

QString deviceListEntry(const QString &name, const QString &model)
{
    return model + QStringLiteral("  [") + name.mid(kBackendPrefixLength) + QStringLiteral(" ] ");
}

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    window->move(free.x() + (free.width() - window->width()) / 2,
                 free.y() + (free.height() - window->height()) / 2);
}

Devicelist::Devicelist(QWidget *parent)
    : QDialog(parent)
{
    Q_INIT_RESOURCE(picture);
    ui = new Ui::Devicelist;
    ui->setupUi(this);
    setFixedSize(size());

    m_searchScaner = new SearchScannerThread;
    m_mainWindow = nullptr;

    m_searchwarring = new SearchWarring;
    centreOnScreen(m_searchwarring);

    connect(m_searchScaner, &SearchScannerThread::searchdev,
            m_searchwarring, &SearchWarring::searchdev_or_error);
    connect(m_searchScaner, &SearchScannerThread::showdevlist,
            this, &Devicelist::showdevicelist);

    m_searchScaner->start(QThread::InheritPriority);
}

Devicelist::~Devicelist()
{
    // The search is one call into SANE; let it end before its object goes.
    m_searchScaner->wait();
    delete m_searchScaner;
    // The program ends here: the main window, and what it owns, end with it.
    delete m_mainWindow;
    delete m_searchwarring;
    delete ui;
}

void Devicelist::showdevicelist(QStringList names, QStringList models)
{
    for (int i = 0; i < names.size() && i < models.size(); ++i) {
        m_devnameList.append(names.at(i));
        m_modelList.append(models.at(i));
        ui->devicelist->addItem(deviceListEntry(names.at(i), models.at(i)));
    }
    if (ui->devicelist->count() == 1)
        on_select_clicked();
    else
        show();
}

void Devicelist::on_select_clicked()
{
    if (m_mainWindow)
        return;
    if (ui->devicelist->currentRow() < 0 && ui->devicelist->count() > 0)
        ui->devicelist->setCurrentRow(0);
    const int row = ui->devicelist->currentRow();
    if (row < 0 || row >= m_devnameList.size())
        return;

    // A copy: the name must not point into SANE's device list, which the next
    // sane_get_devices frees.
    const QByteArray name = m_devnameList.at(row).toUtf8();
    current_model = m_modelList.at(row);

    // The page database belongs to one run; pages of an earlier run are gone.
    if (!PageDatabase::removeDatabaseFile())
        std::fprintf(stderr, "cannot remove %s\n", qPrintable(GetPageDatabasePath()));

    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name.constData(), &handle);
    if (status != SANE_STATUS_GOOD) {
        // Reached from the search worker's report when it found one device:
        // not waited for. The list, when shown, stays for another choice.
        tellUser(QMessageBox::Critical, QStringLiteral("提示"), QStringLiteral("打开失败，请重试"), Wait::No);
        return;
    }
    // The scanner is idle: nobody but this dialog and the preferences it
    // hands over to reach it yet.
    scannerOwner().setDevice(ScannerUse::Idle, handle);

    WriteUserLog(QStringLiteral("打开扫描仪：") + current_model);

    m_mainWindow = new VelmoraMainwindow(nullptr);

    // The preferences dialog loads the model's settings and programs the device
    // when mopendevice arrives.
    connect(this, &Devicelist::mopendevice, m_mainWindow->getsetparam(), &SetParam::opendevice);

    centreOnScreen(m_mainWindow);
    m_mainWindow->show();

    emit mopendevice(name.constData(), current_model);
    // The preferences now hold the model's settings, so the save folder is
    // known: page files that a run killed during a save left half-written
    // there would stay for ever. This run holds the one-run lock, so none of
    // them is being written.
    const QString saveFolder = m_mainWindow->getsetparam()->jobSettings().folder;
    const QStringList stale = removeStalePageTemporaries(saveFolder);
    if (!stale.isEmpty())
        std::fprintf(stderr, "removed %d unfinished page file(s) of an earlier run from %s\n",
                     int(stale.size()), qPrintable(saveFolder));
    close();
}

void Devicelist::on_cancel_clicked()
{
    close();
}
