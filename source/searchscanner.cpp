/*
 * Searches for scanners on a worker thread. It signals that the search has started, asks SANE for
 * the device list into the shared device_list, copies each device's name and model, then signals
 * that the search has ended. The list is only emitted when a device was seen.
 */
#include "searchscanner.h"

#include "scanstate.h"

#include <sane/sane.h>

SearchScannerThread::SearchScannerThread() = default;

void SearchScannerThread::run()
{
    emit searchdev(true, m_devOnline);

    device_list = nullptr;
    const SANE_Status status = sane_get_devices(&device_list, SANE_TRUE);
    if (status != SANE_STATUS_GOOD || !device_list) {
        emit searchdev(false, m_devOnline);
        return;
    }

    // Copies, so that nothing on the GUI side points into SANE's list.
    QStringList names;
    QStringList models;
    for (const SANE_Device **dev = device_list; *dev; ++dev) {
        // A device without a name or model gets an empty string in its place.
        names.append(QString::fromUtf8((*dev)->name ? (*dev)->name : ""));
        models.append(QString::fromUtf8((*dev)->model ? (*dev)->model : ""));
        m_devOnline = true;
    }

    emit searchdev(false, m_devOnline);
    if (m_devOnline)
        emit showdevlist(names, models);
    exit(0);
}
