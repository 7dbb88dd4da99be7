#ifndef ADVANCEIMAGEPROCESSING_H
#define ADVANCEIMAGEPROCESSING_H

#include "imageadjust.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

class QCloseEvent;
class QThread;
class WaitingDialog;

namespace Ui {
class AdvanceImageProcessing;
}

// "图像调整": brightness and contrast, gamma, sharpen or blur, noise reduction
// and a binarise/deskew tab, one tab enabled per opening. The preview is
// computed on the page reduced to the preview's size, so that it follows the
// controls at once; "保存" applies the same adjustment to the full page (on a
// worker, behind the busy notice), writes it as a new working copy with the
// page's resolution and announces the copy's path.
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

    // The full-size save has finished on its worker.
    void savedCopyReady();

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
    // Computes `adjustment` on the reduced page and shows it; false, with a
    // message, when it cannot be done (the preview then stays as it was).
    bool preview(const Adjustment &adjustment);
    void showPreviewResult(const cv::Mat &result);
    void resetControls();
    void closeDown();
    bool saving() const { return m_saver != nullptr; }

    Ui::AdvanceImageProcessing *ui;
    bool m_reset = false;
    bool m_handlePress = false;
    int m_tabIndex = 0;
    int m_maxWidth = 0;
    int m_maxHeight = 0;
    QImage m_curImage;
    cv::Mat m_curMat;   // the page as read: three channels, BGR
    cv::Mat m_dstMat;   // the full-size result, made by "保存"

    cv::Mat m_previewMat;     // the page reduced to the preview's size
    Adjustment m_adjust;      // what the preview shows
    int m_dotsPerMeter = 0;   // the page's resolution, kept by the copy
    WaitingDialog *m_busy = nullptr;

    // The save running on its worker, and what it hands back.
    QThread *m_saver = nullptr;
    QString m_savePath;
    bool m_saveOk = false;
    QString m_saveError;
    cv::Mat m_saveResult;
    QImage m_saveImage;
};

// The preview conversion: grey to an indexed image with a grey table, BGR to
// RGB, BGRA to ARGB; always an independent image. Null for other types.
QImage cvMat2QImage(const cv::Mat &mat);

// The reverse, as a matrix of its own: indexed to one channel (the indices),
// 32-bit formats to BGRA, RGB888 to BGRA with alpha 255. Empty for other formats.
cv::Mat QImage2cvMat(QImage image);

#endif // ADVANCEIMAGEPROCESSING_H
