#ifndef SEARCHWARRING_H
#define SEARCHWARRING_H

#include <QDialog>

namespace Ui {
class SearchWarring;
}

// The notice shown while the scanner search runs (page 0) and, when it found
// nothing, the "no scanner" page with its help box (page 1).
class SearchWarring : public QDialog
{
    Q_OBJECT
public:
    explicit SearchWarring(QWidget *parent = nullptr);
    ~SearchWarring() override;

    Ui::SearchWarring *ui = nullptr;

public slots:
    void searchdev_or_error(bool searching, bool found);
    void on_error_sure_clicked();
    void on_help_clicked();
};

#endif // SEARCHWARRING_H
