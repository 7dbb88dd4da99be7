#include "advanceimageprocessing.h"
#include "ui_advanceimageprocessing.h"

#include "waitingdialog.h"
#include "workcopycache.h"

#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <exception>

namespace {

// Tab titles, by tab; a tab is titled only while it is the one enabled.
const char *const tabname[5] = { "亮度/对比度", "Gamma", "锐化/模糊", "噪点优化", "色彩修正" };

// The next free working-copy name, taken the way the main window takes its
// copies' names, so that no two copies ever share one.
bool GetCacheFileName(QString &name, QString *error)
{
    name = reserveCacheFile(error);
    return !name.isEmpty();
}

void errorBox(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

AdvanceImageProcessing::AdvanceImageProcessing(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AdvanceImageProcessing)
{
    // The style sheet's arrow images live in the core library's resources.
    Q_INIT_RESOURCE(picture);
    ui->setupUi(this);
    setFixedSize(size());
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        ui->tabWidget->setTabEnabled(i, false);
    m_maxWidth = ui->imageBox_widget->width();
    m_maxHeight = ui->imageBox_widget->height();
    m_busy = new WaitingDialog(this);
}

AdvanceImageProcessing::~AdvanceImageProcessing()
{
    if (m_saver) {
        m_saver->wait();
        delete m_saver;
    }
    delete ui;
}

void AdvanceImageProcessing::setTabEnable(int index)
{
    if (index < 0 || index >= ui->tabWidget->count())
        return;
    ui->tabWidget->setTabEnabled(index, true);
    ui->tabWidget->setCurrentIndex(index);
    ui->tabWidget->setTabText(index, QString::fromUtf8(tabname[index]));
    m_tabIndex = index;
}

bool AdvanceImageProcessing::setCurImage(const QString &path)
{
    cv::Mat page;
    cv::Mat reduced;
    try {
        page = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
        if (!page.empty())
            reduced = previewCopy(page, m_maxWidth, m_maxHeight);
    } catch (const cv::Exception &) {
        page.release();
    } catch (const std::bad_alloc &) {
        page.release();
    }
    if (page.empty() || reduced.empty()) {
        // Back to how it was before this opening: nothing to adjust.
        closeDown();
        errorBox(parentWidget(), QStringLiteral("无法读取图片 %1，不能调整图像").arg(path));
        return false;
    }
    m_curMat = page;
    m_previewMat = reduced;
    m_dstMat.release();
    m_adjust = Adjustment();
    m_dotsPerMeter = readDotsPerMeter(path);
    m_curImage = cvMat2QImage(m_previewMat);
    showImage(m_curImage, QSize(m_curMat.cols, m_curMat.rows));
    return true;
}

QImage AdvanceImageProcessing::getCurImage()
{
    // A QImage copy shares the pixels until one side writes to them, and
    // m_curImage is never written in place, only replaced: no full-size page
    // needs duplicating while the main window adopts the result.
    return m_curImage;
}

void AdvanceImageProcessing::showImage(const QImage &image, QSize fullSize)
{
    ui->imageBox->setGeometry(previewFit(fullSize.width(), fullSize.height(), m_maxWidth, m_maxHeight));
    ui->imageBox->setPixmap(QPixmap::fromImage(image));
}

bool AdvanceImageProcessing::preview(const Adjustment &adjustment)
{
    if (m_previewMat.empty() || saving())
        return false;
    cv::Mat result;
    QString error;
    if (!applyAdjustment(m_previewMat, adjustment, result, &error)) {
        errorBox(this, error);
        return false;
    }
    m_adjust = adjustment;
    showPreviewResult(result);
    return true;
}

void AdvanceImageProcessing::showPreviewResult(const cv::Mat &result)
{
    // A deskewed cut has a shape of its own; every other result has the page's.
    const QSize fitSize = m_adjust.kind == AdjustKind::RegionDeskew
                              ? QSize(result.cols, result.rows)
                              : QSize(m_curMat.cols, m_curMat.rows);
    m_curImage = cvMat2QImage(result);
    showImage(m_curImage, fitSize);
}

void AdvanceImageProcessing::setimage_pix(int brightness, int contrast)
{
    preview(adjustmentFor(AdjustKind::BrightnessContrast, brightness, contrast));
}

void AdvanceImageProcessing::gammaCorrection(int sliderValue)
{
    preview(adjustmentFor(AdjustKind::Gamma, sliderValue));
}

void AdvanceImageProcessing::imageSharpen(int k)
{
    preview(adjustmentFor(AdjustKind::SharpenBlur, k));
}

void AdvanceImageProcessing::imageBlur(int k)
{
    preview(adjustmentFor(AdjustKind::SharpenBlur, k));
}

void AdvanceImageProcessing::imagebilateral(int v)
{
    preview(adjustmentFor(AdjustKind::Denoise, v));
}

// ---- sliders: a drag applies once, on release; every other change at once --

void AdvanceImageProcessing::applyBrightnessContrast()
{
    setimage_pix(ui->brightness_silder->value(), ui->contrast_slider->value());
}

void AdvanceImageProcessing::applyGamma()
{
    gammaCorrection(ui->gamma_slider->value());
}

void AdvanceImageProcessing::applySharpen()
{
    const int k = ui->sharpen_slider->value();
    if (k <= -1)
        imageBlur(k);
    else
        imageSharpen(k);   // 0 shows the page as it is
}

void AdvanceImageProcessing::applyNoise()
{
    imagebilateral(ui->hotpixel_slider->value());   // 0 shows the page as it is
}

void AdvanceImageProcessing::sliderPressed()
{
    m_handlePress = true;
}

void AdvanceImageProcessing::sliderReleased(void (AdvanceImageProcessing::*apply)())
{
    if (!m_reset)
        (this->*apply)();
    m_handlePress = false;
}

void AdvanceImageProcessing::sliderMoved(void (AdvanceImageProcessing::*apply)())
{
    if (!m_reset && !m_handlePress)
        (this->*apply)();
}

void AdvanceImageProcessing::on_brightness_silder_sliderPressed() { sliderPressed(); }
void AdvanceImageProcessing::on_brightness_silder_sliderReleased() { sliderReleased(&AdvanceImageProcessing::applyBrightnessContrast); }
void AdvanceImageProcessing::on_brightness_silder_valueChanged(int) { sliderMoved(&AdvanceImageProcessing::applyBrightnessContrast); }
void AdvanceImageProcessing::on_contrast_slider_sliderPressed() { sliderPressed(); }
void AdvanceImageProcessing::on_contrast_slider_sliderReleased() { sliderReleased(&AdvanceImageProcessing::applyBrightnessContrast); }
void AdvanceImageProcessing::on_contrast_slider_valueChanged(int) { sliderMoved(&AdvanceImageProcessing::applyBrightnessContrast); }
void AdvanceImageProcessing::on_gamma_slider_sliderPressed() { sliderPressed(); }
void AdvanceImageProcessing::on_gamma_slider_sliderReleased() { sliderReleased(&AdvanceImageProcessing::applyGamma); }
void AdvanceImageProcessing::on_sharpen_slider_sliderPressed() { sliderPressed(); }
void AdvanceImageProcessing::on_sharpen_slider_sliderReleased() { sliderReleased(&AdvanceImageProcessing::applySharpen); }
void AdvanceImageProcessing::on_sharpen_slider_valueChanged(int) { sliderMoved(&AdvanceImageProcessing::applySharpen); }
void AdvanceImageProcessing::on_hotpixel_slider_sliderPressed() { sliderPressed(); }
void AdvanceImageProcessing::on_hotpixel_slider_sliderReleased() { sliderReleased(&AdvanceImageProcessing::applyNoise); }
void AdvanceImageProcessing::on_hotpixel_slider_valueChanged(int) { sliderMoved(&AdvanceImageProcessing::applyNoise); }

void AdvanceImageProcessing::on_gamma_slider_valueChanged(int value)
{
    // The shown gamma follows the slider also during a drag or a reset.
    ui->gamma_value->setValue(value / 100.0);
    sliderMoved(&AdvanceImageProcessing::applyGamma);
}

// ---- the binarise/deskew tab --------------------------------------------

void AdvanceImageProcessing::on_bw_clicked()
{
    // An empty or non-numeric threshold counts as 0.
    preview(adjustmentFor(AdjustKind::Binarize, ui->thred->text().toInt(nullptr, 10)));
}

void AdvanceImageProcessing::on_jiupian_clicked()
{
    Adjustment a;
    a.kind = AdjustKind::RegionDeskew;
    // After "二值化" the region is searched in the binarised page, as shown.
    if (m_adjust.kind == AdjustKind::Binarize
        || (m_adjust.kind == AdjustKind::RegionDeskew && m_adjust.binarizedMask)) {
        a.binarizedMask = true;
        a.threshold = m_adjust.threshold;
    }
    preview(a);
}

// ---- reset, save, close ----------------------------------------------------

void AdvanceImageProcessing::resetControls()
{
    ui->brightness_silder->setValue(0);
    ui->contrast_slider->setValue(0);
    ui->gamma_slider->setValue(100);
    ui->sharpen_slider->setValue(0);
    ui->hotpixel_slider->setValue(0);
}

void AdvanceImageProcessing::on_reset_clicked()
{
    if (saving())
        return;
    m_reset = true;
    resetControls();
    if (!m_curMat.empty()) {
        m_adjust = Adjustment();
        m_dstMat.release();
        m_curImage = cvMat2QImage(m_previewMat);
        showImage(m_curImage, QSize(m_curMat.cols, m_curMat.rows));
    }
    m_reset = false;
}

void AdvanceImageProcessing::on_saveImage_clicked()
{
    if (saving() || m_curMat.empty())
        return;
    QString path;
    QString error;
    if (!GetCacheFileName(path, &error)) {
        errorBox(this, error);
        return;
    }
    m_savePath = path;
    m_saveOk = false;
    m_saveError.clear();
    m_saveResult.release();
    m_saveImage = QImage();

    // The full page may take a second or two (the widest noise filter), so it
    // is computed and written on a worker while the busy notice shows.
    const cv::Mat page = m_curMat;
    const Adjustment adjustment = m_adjust;
    const int dpm = m_dotsPerMeter;
    m_saver = QThread::create([this, page, adjustment, dpm, path]() {
        cv::Mat result;
        QString why;
        QImage image;
        bool ok = false;
        try {
            ok = applyAdjustment(page, adjustment, result, &why)
                 && writeAdjustedCopy(path, result, dpm, &why);
            if (ok) {
                image = cvMat2QImage(result);
                if (image.isNull()) {
                    ok = false;
                    why = QStringLiteral("内存不足，无法显示调整后的图像");
                }
            }
        } catch (const std::exception &e) {
            ok = false;
            why = QStringLiteral("图像处理失败：%1").arg(QString::fromUtf8(e.what()));
        }
        m_saveOk = ok;
        m_saveError = why;
        m_saveResult = result;
        m_saveImage = image;
    });
    connect(m_saver, &QThread::finished, this, &AdvanceImageProcessing::savedCopyReady);
    m_busy->mshow(true);
    m_saver->start();
}

void AdvanceImageProcessing::savedCopyReady()
{
    if (!m_saver)
        return;
    m_saver->wait();
    m_saver->deleteLater();
    m_saver = nullptr;
    m_busy->mshow(false);
    if (!m_saveOk) {
        // Nothing was announced, so the reserved name is given back, also to
        // the cache's list of this program's copies.
        remove_dir(m_savePath);
        errorBox(this, m_saveError);
        return;
    }
    m_dstMat = m_saveResult;
    m_saveResult.release();
    m_curImage = m_saveImage;
    m_saveImage = QImage();
    // The main window reads getCurImage() while this emission runs.
    emit sign_advanceimage_processing(m_savePath);
    close();
}

void AdvanceImageProcessing::on_cancel_clicked()
{
    close();
}

void AdvanceImageProcessing::closeDown()
{
    ui->tabWidget->setTabEnabled(m_tabIndex, false);
    ui->tabWidget->setTabText(m_tabIndex, QString());
    m_curMat.release();
    m_dstMat.release();
    m_previewMat.release();
    m_handlePress = false;
    on_reset_clicked();   // the images are gone, so only the controls move back
}

void AdvanceImageProcessing::closeEvent(QCloseEvent *event)
{
    // A save on its way finishes first; it closes the dialog itself.
    if (saving()) {
        event->ignore();
        return;
    }
    closeDown();
    event->accept();
}

void AdvanceImageProcessing::reject()
{
    if (saving())
        return;
    close();
}

// ---- conversions -------------------------------------------------------------

QImage cvMat2QImage(const cv::Mat &mat)
{
    switch (mat.type()) {
    case CV_8UC1: {
        QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
        if (image.isNull())
            return QImage();
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(i, i, i);
        image.setColorTable(table);
        for (int y = 0; y < mat.rows; ++y)
            memcpy(image.scanLine(y), mat.ptr<uchar>(y), size_t(mat.cols));
        return image;
    }
    case CV_8UC3:
        return QImage(mat.data, mat.cols, mat.rows, int(mat.step[0]), QImage::Format_RGB888)
            .rgbSwapped();
    case CV_8UC4:
        return QImage(mat.data, mat.cols, mat.rows, int(mat.step[0]), QImage::Format_ARGB32).copy();
    default:
        return QImage();
    }
}

cv::Mat QImage2cvMat(QImage image)
{
    try {
        switch (image.format()) {
        case QImage::Format_Indexed8:
            return cv::Mat(image.height(), image.width(), CV_8UC1, image.bits(),
                           size_t(image.bytesPerLine()))
                .clone();
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(),
                           size_t(image.bytesPerLine()))
                .clone();
        case QImage::Format_RGB888: {
            const cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(),
                              size_t(image.bytesPerLine()));
            cv::Mat bgra;
            cv::cvtColor(rgb, bgra, cv::COLOR_RGBA2BGRA);
            return bgra;
        }
        default:
            return cv::Mat();
        }
    } catch (const cv::Exception &) {
        return cv::Mat();
    }
}
