/*
 * Tracks which single user holds the scanner (idle, previewing, scanning or reopening) and gates
 * the shared device handle on that holder. take() moves it from Idle to Previewing or Scanning,
 * give() returns it to Idle, and beginReopen()/endReopen() lend an idle or scanning scanner to a
 * reopen and hand it back. device() and setDevice() only work for the current holder. Every member
 * reads or writes the state under m_mutex, and scannerOwner() returns the one shared instance.
 */
#include "scannerowner.h"

#include <QMutexLocker>

ScannerUse ScannerOwner::state() const
{
    QMutexLocker locker(&m_mutex);
    return m_state;
}

bool ScannerOwner::take(ScannerUse use, QString *refusal)
{
    // Only Previewing and Scanning can be taken; asking for Idle or Reopening fails and leaves
    // refusal untouched.
    if (use != ScannerUse::Previewing && use != ScannerUse::Scanning)
        return false;
    QMutexLocker locker(&m_mutex);
    if (m_state != ScannerUse::Idle) {
        if (refusal)
            *refusal = refusalText(m_state);
        return false;
    }
    m_state = use;
    return true;
}

bool ScannerOwner::give(ScannerUse use)
{
    QMutexLocker locker(&m_mutex);
    // Only the current holder can give the scanner back: give(Previewing) while Scanning returns
    // false and the state stays Scanning.
    if (use == ScannerUse::Idle || use == ScannerUse::Reopening || m_state != use)
        return false;
    m_state = ScannerUse::Idle;
    return true;
}

bool ScannerOwner::beginReopen(QString *refusal)
{
    QMutexLocker locker(&m_mutex);
    if (m_state != ScannerUse::Idle && m_state != ScannerUse::Scanning) {
        if (refusal)
            *refusal = refusalText(m_state);
        return false;
    }
    // The lender is remembered so that endReopen() returns to Idle or Scanning, whichever was
    // left.
    m_lender = m_state;
    m_state = ScannerUse::Reopening;
    return true;
}

void ScannerOwner::endReopen()
{
    QMutexLocker locker(&m_mutex);
    // Called outside a reopen, endReopen() changes nothing.
    if (m_state != ScannerUse::Reopening)
        return;
    m_state = m_lender;
    m_lender = ScannerUse::Idle;
}

bool ScannerOwner::isIdle(QString *refusal) const
{
    QMutexLocker locker(&m_mutex);
    if (m_state == ScannerUse::Idle)
        return true;
    if (refusal)
        *refusal = refusalText(m_state);
    return false;
}

SANE_Handle ScannerOwner::device(ScannerUse holder) const
{
    QMutexLocker locker(&m_mutex);
    // Anyone but the holder gets nullptr: device(Idle) during a scan returns no handle.
    return m_state == holder ? m_device : nullptr;
}

bool ScannerOwner::setDevice(ScannerUse holder, SANE_Handle handle)
{
    QMutexLocker locker(&m_mutex);
    if (m_state != holder)
        return false;
    m_device = handle;
    return true;
}

QString ScannerOwner::refusalText(ScannerUse holder)
{
    switch (holder) {
    case ScannerUse::Previewing:
        return QStringLiteral("扫描仪正在预览，请在预览结束后再试");
    case ScannerUse::Scanning:
        return QStringLiteral("扫描仪正在扫描，请在扫描结束后再试");
    case ScannerUse::Reopening:
        return QStringLiteral("正在重新连接扫描仪，请稍后再试");
    case ScannerUse::Idle:
        break;
    }
    // Idle has no refusal text, so an empty string comes back.
    return QString();
}

ScannerOwner &scannerOwner()
{
    // A function-local static, built once on first call; C++11 makes that first construction
    // thread-safe.
    static ScannerOwner owner;
    return owner;
}
