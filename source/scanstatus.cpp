/*
 * Turns SANE status codes into a report kind, and a report kind into the text the user is shown.
 * It also builds the fixed messages for a bad save path, a page database that cannot be used, and
 * pages that were not saved.
 */
#include "scanstatus.h"

#include <sane/sane.h>

ScanStatusReport scanStatusReport(int status)
{
    switch (status) {
    case SANE_STATUS_UNSUPPORTED: return ScanStatusReport::Unsupported;
    case SANE_STATUS_CANCELLED: return ScanStatusReport::Cancelled;
    case SANE_STATUS_DEVICE_BUSY: return ScanStatusReport::DeviceBusy;
    case SANE_STATUS_INVAL: return ScanStatusReport::Inval;
    case SANE_STATUS_EOF: return ScanStatusReport::Eof;
    case SANE_STATUS_JAMMED: return ScanStatusReport::Jammed;
    case SANE_STATUS_COVER_OPEN: return ScanStatusReport::CoverOpen;
    case SANE_STATUS_IO_ERROR: return ScanStatusReport::IoError;
    case SANE_STATUS_NO_MEM: return ScanStatusReport::NoMem;
    case SANE_STATUS_ACCESS_DENIED: return ScanStatusReport::AccessDenied;
    case kSaneStatusPaperLength: return ScanStatusReport::LengthDetection;
    // Any other code, SANE_STATUS_GOOD included, becomes Unknown; the caller keeps the number for
    // scanStatusText.
    default: return ScanStatusReport::Unknown;
    }
}

QString scanStatusText(ScanStatusReport report, int code)
{
    switch (report) {
    case ScanStatusReport::Unsupported: return QStringLiteral("操作不支持");
    case ScanStatusReport::Cancelled: return QStringLiteral("操作被取消");
    case ScanStatusReport::DeviceBusy: return QStringLiteral("设备忙,稍后再试");
    case ScanStatusReport::Inval: return QStringLiteral("数据是无效的");
    case ScanStatusReport::Eof: return QStringLiteral("没有可用数据");
    case ScanStatusReport::Jammed: return QStringLiteral("自动进稿器卡纸");
    case ScanStatusReport::NoDocs: return QStringLiteral("自动进稿器无纸");
    case ScanStatusReport::CoverOpen: return QStringLiteral("扫描仪盖打开");
    case ScanStatusReport::IoError: return QStringLiteral("数据通信异常，请重新扫描");
    case ScanStatusReport::NoMem: return QStringLiteral("内存出错");
    case ScanStatusReport::AccessDenied: return QStringLiteral("访问资源一直不存在");
    case ScanStatusReport::LengthDetection: return QStringLiteral("纸张大小错误");
    // Only Unknown uses code: %1 is replaced by it, so 42 gives text ending in ":42".
    case ScanStatusReport::Unknown: return QStringLiteral("未知的错误,错误码:%1").arg(code);
    }
    // Reached only by a value outside the enum, such as a cast integer; the result is empty.
    return QString();
}

QString invalidSavePathText()
{
    return QStringLiteral("无效路径或没有写入权限，请重新选择文件保存路径");
}

QString pageTableFailedText()
{
    return QStringLiteral("无法创建页面数据库，扫描未开始");
}

QString pageTableBusyText()
{
    return QStringLiteral("页面数据库正被其他程序使用，扫描未开始");
}

QString pageFolderUnusableText(const QString &folder)
{
    return QStringLiteral("无法写入页面数据库文件夹：%1，扫描未开始").arg(folder);
}

QString pagesNotSavedText(int pages, const QString &reason)
{
    // The chained arg() calls fill %1 with the page count first, then %2 with the reason: 3 and
    // "disk full" give "3页未保存" followed by that reason.
    return QStringLiteral("扫描已停止：%1页未保存\n原因：%2").arg(pages).arg(reason);
}

QString frameRefusedText(const QString &reason)
{
    return QStringLiteral("扫描已停止：无法处理扫描仪送来的页面，未保存\n原因：%1").arg(reason);
}

QString scanNotStartedText(const QString &why)
{
    // The suffix is appended as it stands; an empty why yields only the suffix.
    return why + QStringLiteral("，扫描未开始");
}
