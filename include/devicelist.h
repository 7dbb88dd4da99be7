#ifndef DEVICELIST_H
#define DEVICELIST_H

#include <QDialog>
#include <QStringList>

namespace Ui {
class Devicelist;
}
class SearchScannerThread;
class SearchWarring;
class VelmoraMainwindow;

// The list entry of one scanner: the model, "  [", the device name without its
// backend prefix (the first 12 characters), " ] ".
QString deviceListEntry(const QString &name, const QString &model);

// Scanner selection at start-up: searches once, opens the only scanner at
// once or lets the user pick one, then hands over to the main window.
class Devicelist : public QDialog
{
    Q_OBJECT
public:
    explicit Devicelist(QWidget *parent = nullptr);
    ~Devicelist() override;

    Ui::Devicelist *ui = nullptr;
    VelmoraMainwindow *m_mainWindow = nullptr;
    SearchWarring *m_searchwarring = nullptr;
    SearchScannerThread *m_searchScaner = nullptr;
    QStringList m_devnameList;
    QStringList m_modelList;

signals:
    void mopendevice(const char *devname, QString model);

public slots:
    void on_select_clicked();
    void on_cancel_clicked();
    void showdevicelist(QStringList names, QStringList models);
};

// Places a top-level window in the middle of the primary screen's free area.
void centreOnScreen(QWidget *window);

#endif // DEVICELIST_H
