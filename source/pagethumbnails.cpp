#include "pagethumbnails.h"

#include "pagelist.h"

#include <QIcon>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPixmap>

namespace {
// The generation of the last ask for an item's picture.
constexpr int kGenerationRole = Qt::UserRole + 1;

// Two decodes at a time keep up with any feeder (a 600 dpi page takes well
// under a second) without holding more than two full pages in memory.
constexpr int kDecodingThreads = 2;

QIcon iconOf(const QImage &thumbnail)
{
    return QIcon(QPixmap::fromImage(thumbnail.isNull() ? unreadablePageThumbnail() : thumbnail));
}
} // namespace

PageThumbnails::PageThumbnails(QListWidget *list)
    : QObject(list)
    , m_list(list)
{
    m_pool.setMaxThreadCount(kDecodingThreads);
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int r = first; r <= last; ++r) {
            QListWidgetItem *item = m_list->item(r);
            // An item that carries a generation already has its picture or
            // awaits one (an item the list took back, a drag's clone).
            if (item && !item->data(kGenerationRole).isValid() && !item->toolTip().isEmpty())
                request(item);
        }
    });
}

PageThumbnails::~PageThumbnails()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void PageThumbnails::setDecoder(Decoder decoder)
{
    m_decoder = std::move(decoder);
}

void PageThumbnails::request(QListWidgetItem *item)
{
    const QString file = item->toolTip();
    const quint64 generation = ++m_lastGeneration;
    item->setData(kGenerationRole, generation);
    ++m_pending;
    m_pool.start([this, file, generation, decode = m_decoder]() {
        QImage thumbnail;
        try {
            thumbnail = decode ? decode(file) : loadThumbnail(file);
        } catch (...) {
            thumbnail = QImage(); // shown as a page that cannot be read
        }
        QMetaObject::invokeMethod(
            this, [this, file, generation, thumbnail]() { arrived(file, generation, thumbnail); },
            Qt::QueuedConnection);
    });
}

void PageThumbnails::arrived(const QString &file, quint64 generation, const QImage &thumbnail)
{
    QIcon icon;
    for (int r = 0; r < m_list->count(); ++r) {
        QListWidgetItem *item = m_list->item(r);
        if (item->data(kGenerationRole).toULongLong() != generation || item->toolTip() != file)
            continue;
        if (icon.isNull())
            icon = iconOf(thumbnail);
        item->setIcon(icon);
    }
    if (--m_pending == 0)
        emit settled();
}

void PageThumbnails::setPicture(const QString &file, const QImage &thumbnail)
{
    QIcon icon;
    for (int r = 0; r < m_list->count(); ++r) {
        QListWidgetItem *item = m_list->item(r);
        if (item->toolTip() != file)
            continue;
        item->setData(kGenerationRole, ++m_lastGeneration);
        if (icon.isNull())
            icon = iconOf(thumbnail);
        item->setIcon(icon);
    }
}
