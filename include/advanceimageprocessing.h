#ifndef ADVANCEIMAGEPROCESSING_H
#define ADVANCEIMAGEPROCESSING_H

#include "imageadjust.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

class AdjustmentRunner;
class QCloseEvent;
class WaitingDialog;

namespace Ui {
class AdvanceImageProcessing;
}

// "图像调整": brightness and contrast, gamma, sharpen or blur, noise reduction
// and a binarise/deskew tab, one tab enabled per opening. Every adjustment is
// computed on the whole page and shown reduced: the preview, getCurImage() and
// what "保存" writes are one picture. The slow ones (noise, deskew) are
// computed off the GUI thread and shown when they are ready; only the newest
// request is ever shown. "保存" writes the result (on a worker, behind the busy
// notice, after a result still being computed) as a new working copy with the
// page's resolution and announces the copy's path. Messages never wait for
// their answer.
class AdvanceImageProcessing : public QDialog
{
    Q_OBJECT

public:
    explicit AdvanceImageProcessing(QWidget *parent = nullptr);
    ~AdvanceImageProcessing() override;

    // Makes tab `index` (0 brightness/contrast, 1 gamma, 2 sharpen/blur,
    // 3 noise, 4 binarise/deskew) the one enabled, current and titled.
    void setTabEnable(int index);
    // Loads the page and shows it. False, after telling the user, when the page
    // cannot be read: the dialog is then as before the opening and must not be shown.
    bool setCurImage(const QString &path);
    // The image on show: after "保存", while the announcement runs, the
    // full-size result that was written.
    QImage getCurImage();

signals:
    // The full path of the working copy just written.
    void sign_advanceimage_processing(QString path);
    // The preview now shows the newest adjustment asked for (or the page).
    void previewUpdated();

public slots:
    // Escape closes the way the close button does (tab off, images released,
    // controls back to neutral).
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_saveImage_clicked();
    void on_cancel_clicked();
    void on_reset_clicked();
    void on_brightness_silder_sliderPressed();
    void on_brightness_silder_sliderReleased();
    void on_brightness_silder_valueChanged(int value);
    void on_contrast_slider_sliderPressed();
    void on_contrast_slider_sliderReleased();
    void on_contrast_slider_valueChanged(int value);
    void on_gamma_slider_sliderPressed();
    void on_gamma_slider_sliderReleased();
    void on_gamma_slider_valueChanged(int value);
    void on_sharpen_slider_sliderPressed();
    void on_sharpen_slider_sliderReleased();
    void on_sharpen_slider_valueChanged(int value);
    void on_hotpixel_slider_sliderPressed();
    void on_hotpixel_slider_sliderReleased();
    void on_hotpixel_slider_valueChanged(int value);
    void on_bw_clicked();
    void on_jiupian_clicked();

    // The working copy has been written, or not, on its worker.
    void savedCopyReady();
    // A result the runner hands over.
    void adjustmentReady(const AdjustedPage &result, const Adjustment &adjustment);
    void adjustmentFailed(const QString &error, const Adjustment &adjustment);

private:
    // Fits the preview label to an image of that size and shows `image` in it.
    void showImage(const QImage &image, QSize fullSize);
    void setimage_pix(int brightness, int contrast);
    void gammaCorrection(int sliderValue);
    void imageSharpen(int k);
    void imageBlur(int k);
    void imagebilateral(int v);
    // Each tab's adjustment with its sliders' current values.
    void applyBrightnessContrast();
    void applyGamma();
    void applySharpen();
    void applyNoise();
    // The slider discipline every slider follows.
    void sliderPressed();
    void sliderReleased(void (AdvanceImageProcessing::*apply)());
    void sliderMoved(void (AdvanceImageProcessing::*apply)());
    // Asks for `adjustment` on the whole page; it is shown when it is ready,
    // or a message says why it cannot be made (the preview then stays).
    void preview(const Adjustment &adjustment);
    void showResult(const AdjustedPage &result, QSize fitSize);
    void showPage();
    void resetControls();
    void closeDown();
    void startSave();
    void endSave();
    void tell(const QString &text);
    bool saving() const { return m_saveAsked; }

    Ui::AdvanceImageProcessing *ui;
    bool m_reset = false;
    bool m_handlePress = false;
    int m_tabIndex = 0;
    int m_maxWidth = 0;
    int m_maxHeight = 0;
    QImage m_curImage;  // the result, sharing m_dstMat's pixels
    cv::Mat m_curMat;   // the page as read: three channels, BGR
    cv::Mat m_dstMat;   // the result, the whole page adjusted; never written in place

    AdjustedPage m_page;      // the page itself as shown, for a reset
    Adjustment m_adjust;      // the newest adjustment asked for
    Adjustment m_shown;       // the adjustment the preview shows
    int m_dotsPerMeter = 0;   // the page's resolution, kept by the copy
    WaitingDialog *m_busy = nullptr;
    AdjustmentRunner *m_runner = nullptr;

    // "保存" pressed: the copy is written once the newest result is there.
    bool m_saveAsked = false;
    QString m_savePath;
    QFutureWatcher<QString> m_saver;   // the write's failure, empty when it worked
};

// The preview conversion: grey to an indexed image with a grey table, BGR to
// RGB, BGRA to ARGB; always an independent image. Null for other types.
QImage cvMat2QImage(const cv::Mat &mat);

// The reverse, as a matrix of its own: indexed to one channel (the indices),
// 32-bit formats to BGRA, RGB888 to BGRA with alpha 255. Empty for other formats.
cv::Mat QImage2cvMat(QImage image);

#endif // ADVANCEIMAGEPROCESSING_H
