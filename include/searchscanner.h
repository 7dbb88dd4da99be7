#ifndef SEARCHSCANNER_H
#define SEARCHSCANNER_H

#include <QStringList>
#include <QThread>

// Asks SANE once for the local scanners, off the GUI thread: a USB or network
// backend can take seconds to answer.
class SearchScannerThread : public QThread
{
    Q_OBJECT
public:
    SearchScannerThread();

signals:
    void searchdev(bool searching, bool found);
    void showdevlist(QStringList names, QStringList models);

protected:
    void run() override;

private:
    bool m_devOnline = false;
};

#endif // SEARCHSCANNER_H
