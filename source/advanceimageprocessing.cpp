#include "advanceimageprocessing.h"
#include "ui_advanceimageprocessing.h"

#include "adjustmentrunner.h"
#include "waitingdialog.h"
#include "workcopycache.h"
#include "notify.h"

#include <QCloseEvent>
#include <QFile>
#include <QPixmap>
#include <QtConcurrent/QtConcurrentRun>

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
    m_runner = new AdjustmentRunner(this);
    connect(m_runner, &AdjustmentRunner::ready, this, &AdvanceImageProcessing::adjustmentReady);
    connect(m_runner, &AdjustmentRunner::failed, this, &AdvanceImageProcessing::adjustmentFailed);
    connect(&m_saver, &QFutureWatcher<QString>::finished, this, &AdvanceImageProcessing::savedCopyReady);
}

AdvanceImageProcessing::~AdvanceImageProcessing()
{
    m_saver.waitForFinished();
    delete m_runner;   // waits for a computation still running
    m_runner = nullptr;
    delete ui;
}

void AdvanceImageProcessing::tell(const QString &text)
{
    // Results and saves end on workers: the message does not wait for its
    // answer, so no event loop runs inside the slot that shows it.
    QWidget *owner = isVisible() ? this : parentWidget();
    tellUser(QMessageBox::Critical, QStringLiteral("错误"), text, Wait::No, owner);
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
    m_runner->drop();
    cv::Mat page;
    AdjustedPage shown;
    bool ok = false;
    try {
        page = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
        ok = !page.empty() && adjustPage(page, Adjustment(), m_maxWidth, m_maxHeight, &shown);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok) {
        // Back to how it was before this opening: nothing to adjust.
        closeDown();
        tell(QStringLiteral("无法读取图片 %1，不能调整图像").arg(path));
        return false;
    }
    m_curMat = page;
    m_page = shown;
    m_adjust = Adjustment();
    m_dotsPerMeter = readDotsPerMeter(path);
    showPage();
    return true;
}

QImage AdvanceImageProcessing::getCurImage()
{
    // The image shares the result's pixels, which are never written in place:
    // no page-sized copy is made while the main window adopts the result.
    return m_curImage;
}

void AdvanceImageProcessing::showImage(const QImage &image, QSize fullSize)
{
    ui->imageBox->setGeometry(previewFit(fullSize.width(), fullSize.height(), m_maxWidth, m_maxHeight));
    ui->imageBox->setPixmap(QPixmap::fromImage(image));
}

void AdvanceImageProcessing::showResult(const AdjustedPage &result, QSize fitSize)
{
    m_dstMat = result.page;
    m_curImage = result.image;
    showImage(result.preview, fitSize);
    emit previewUpdated();
}

void AdvanceImageProcessing::showPage()
{
    m_shown = Adjustment();
    showResult(m_page, QSize(m_curMat.cols, m_curMat.rows));
}

void AdvanceImageProcessing::preview(const Adjustment &adjustment)
{
    if (m_curMat.empty() || saving())
        return;
    m_adjust = adjustment;
    m_runner->request(m_curMat, adjustment, QSize(m_maxWidth, m_maxHeight));
    if (m_runner->pending())
        setCursor(Qt::BusyCursor);
}

void AdvanceImageProcessing::adjustmentReady(const AdjustedPage &result, const Adjustment &adjustment)
{
    unsetCursor();
    m_shown = adjustment;
    // A deskewed cut has a shape of its own; every other result has the page's.
    const QSize fitSize = adjustment.kind == AdjustKind::RegionDeskew
                              ? QSize(result.page.cols, result.page.rows)
                              : QSize(m_curMat.cols, m_curMat.rows);
    showResult(result, fitSize);
    if (m_saveAsked)
        startSave();
}

void AdvanceImageProcessing::adjustmentFailed(const QString &error, const Adjustment &)
{
    unsetCursor();
    // The preview keeps what it shows, and so does what a save would write.
    m_adjust = m_shown;
    if (m_saveAsked)
        endSave();
    tell(error);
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
    m_runner->drop();
    unsetCursor();
    m_adjust = Adjustment();
    if (!m_curMat.empty())
        showPage();
    m_reset = false;
}

void AdvanceImageProcessing::on_saveImage_clicked()
{
    if (saving() || m_curMat.empty())
        return;
    m_saveAsked = true;
    m_busy->mshow(true);
    // A result still being computed is what the user asked to save.
    if (!m_runner->pending())
        startSave();
}

void AdvanceImageProcessing::startSave()
{
    QString error;
    if (!GetCacheFileName(m_savePath, &error)) {
        endSave();
        tell(error);
        return;
    }
    // Writing a page of tens of megabytes is done on a worker.
    const cv::Mat result = m_dstMat;
    const int dpm = m_dotsPerMeter;
    const QString path = m_savePath;
    m_saver.setFuture(QtConcurrent::run([result, dpm, path]() {
        QString why;
        try {
            if (!writeAdjustedCopy(path, result, dpm, &why) && why.isEmpty())
                why = QStringLiteral("无法写入文件 %1").arg(path);
        } catch (const std::exception &e) {
            why = QStringLiteral("图像处理失败：%1").arg(QString::fromUtf8(e.what()));
        }
        return why;
    }));
}

void AdvanceImageProcessing::endSave()
{
    m_saveAsked = false;
    m_busy->mshow(false);
}

void AdvanceImageProcessing::savedCopyReady()
{
    if (!m_saveAsked)
        return;
    const QString why = m_saver.result();
    endSave();
    if (!why.isEmpty()) {
        // Nothing was announced, so the reserved name is given back, also to
        // the cache's list of this program's copies.
        remove_dir(m_savePath);
        tell(why);
        return;
    }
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
    m_runner->drop();
    unsetCursor();
    ui->tabWidget->setTabEnabled(m_tabIndex, false);
    ui->tabWidget->setTabText(m_tabIndex, QString());
    m_curMat.release();
    m_dstMat.release();
    m_curImage = QImage();
    m_page = AdjustedPage();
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
