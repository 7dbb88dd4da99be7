#ifndef PAGETHUMBNAILS_H
#define PAGETHUMBNAILS_H

// The pictures of the thumbnail list, decoded off the GUI thread. An A4
// colour page at 600 dpi takes a fifth of a second and more to decode in
// full, so a feeder batch decoded in the GUI thread would freeze the window
// for the whole batch. Here a page's item is listed at once and gets its
// picture when the decode is done.
//
// A picture is asked for by item, and the answer is matched to the item by
// its page file and by the generation of the ask, which the item carries
// (clones made by a drag carry it too), never by row: an answer for a page
// that was deleted meanwhile goes nowhere, one for a page that moved goes to
// it wherever it now stands, and one for a page file that was rewritten since
// (split, merge, save) is dropped in favour of the newer picture.

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>

class QListWidget;
class QListWidgetItem;

class PageThumbnails : public QObject
{
    Q_OBJECT
public:
    // Serves `list` (and is owned by it): every item that enters the list
    // without a picture asked for, that is every new page, gets one asked for.
    explicit PageThumbnails(QListWidget *list);
    // Waits for the decodes still running; their answers go nowhere.
    ~PageThumbnails() override;

    // Asks afresh for the picture of `item`'s page file (its tool tip); an
    // answer still to come for an earlier ask is dropped.
    void request(QListWidgetItem *item);
    // Every item of the page file `file` shows `thumbnail` from now on (a
    // picture the caller has in memory; null: the page cannot be read).
    // Answers still to come for them are dropped.
    void setPicture(const QString &file, const QImage &thumbnail);

    // Asks not answered yet.
    int pending() const { return m_pending; }

    // What turns a page file into its picture, on a decoding thread; null
    // restores the program's own (loadThumbnail). Each ask keeps the decoder
    // it was made with. Tests hold decodes back with it.
    using Decoder = std::function<QImage(const QString &file)>;
    void setDecoder(Decoder decoder);

signals:
    // The last answer still to come has arrived.
    void settled();

private:
    void arrived(const QString &file, quint64 generation, const QImage &thumbnail);

    QListWidget *m_list;
    Decoder m_decoder;
    quint64 m_lastGeneration = 0;
    int m_pending = 0;
    // Last, so that it goes (and waits for its decodes) first.
    QThreadPool m_pool;
};

#endif // PAGETHUMBNAILS_H
