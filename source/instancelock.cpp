#include "instancelock.h"

#include "pagedatabase.h"

QString instanceLockPath()
{
    return GetPageFolderPath() + QStringLiteral("/velmorascan.lock");
}

InstanceLock::InstanceLock()
    : m_file(instanceLockPath())
{
    // The program holds its lock for its whole run: age alone never makes a
    // lock stale, only the end of the process that wrote it.
    m_file.setStaleLockTime(0);
}

InstanceLock::~InstanceLock()
{
    m_file.unlock();
}

InstanceLock::Outcome InstanceLock::take(QString *error)
{
    if (m_file.isLocked())
        return Outcome::Taken;
    if (!ensurePageFolder()) {
        if (error)
            *error = QStringLiteral("无法创建文件夹 %1").arg(GetPageFolderPath());
        return Outcome::Failed;
    }
    if (m_file.tryLock(0))
        return Outcome::Taken;
    switch (m_file.error()) {
    case QLockFile::LockFailedError:
        return Outcome::HeldByAnother;
    case QLockFile::PermissionError:
        if (error)
            *error = QStringLiteral("没有权限创建文件 %1").arg(m_file.fileName());
        return Outcome::Failed;
    default:
        if (error)
            *error = QStringLiteral("无法创建文件 %1").arg(m_file.fileName());
        return Outcome::Failed;
    }
}

bool InstanceLock::isHeld() const
{
    return m_file.isLocked();
}

