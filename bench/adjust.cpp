// The image adjustment dialog and the deskew window on A4 300 dpi colour pages
// (2480 x 3507), each sample on a page file of its own.
//
//   preview_<operation>_ms  the GUI thread's time for a control change in the
//                           open dialog until the new preview is shown: the
//                           dialog's own slot, plus, for an adjustment computed
//                           aside, the events up to and including the one that
//                           shows its result (the worker's time is not in it)
//   preview_vs_saved_<operation>  mean absolute difference, in grey levels per
//                           channel, between the preview shown and the copy
//                           "保存" then writes, brought to the preview's size
//                           the way the dialog reduces (previewCopy); largest
//                           of the samples
//   full_<operation>_ms     the same adjustment on the whole page by itself
//   save_write_ms           writing the adjusted page as the working copy (BMP)
//   open_dialog_ms          loading the page into the dialog (read + reduction)
//   deskew_window_open_ms   loading the page into the deskew window
//   deskew_window_step_ms   one slider step in the deskew window until painted
//
// Operations: brightness, contrast, gamma, sharpen, blur, denoise, binarize,
// deskew (the region deskew of the "色彩修正" tab after binarising). Medians.

#include "benchenv.h"
#include "advanceimageprocessing.h"
#include "imageadjust.h"
#include "imagemagick.h"
#include "scannedletter.h"
#include "workcopycache.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int kSamples = 5;

double msSince(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

// The region routines trace on standard output; the figures go to the real
// standard output, the traces to nowhere.
FILE *figures = stdout;

void print(const char *name, double ms)
{
    std::fprintf(figures, "%s: %.2f\n", name, ms);
    std::fflush(figures);
}

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Operation {
    const char *name;
    int tab;
    Adjustment full;
    // Sets the dialog up before the timed step (not timed), then the step.
    std::function<void(AdvanceImageProcessing *)> prepare;
    std::function<void(AdvanceImageProcessing *)> step;
};

QAbstractSlider *slider(AdvanceImageProcessing *d, const char *name)
{
    return d->findChild<QAbstractSlider *>(QString::fromLatin1(name));
}

QPushButton *button(AdvanceImageProcessing *d, const char *name)
{
    return d->findChild<QPushButton *>(QString::fromLatin1(name));
}

// Counts a signal's emissions while it lives.
struct Fired {
    template <class Sender, class Signal>
    Fired(Sender *sender, Signal signal)
    {
        connection = QObject::connect(sender, signal, [this]() { ++count; });
    }
    ~Fired() { QObject::disconnect(connection); }
    int count = 0;
    QMetaObject::Connection connection;
};

// Runs the GUI thread's events until `fired` has counted, adding the time
// spent handling them to `gui` when there is one; the waits between them (the
// worker computing) are not counted. False when nothing came within a minute.
bool until(const Fired &fired, double *gui = nullptr)
{
    QElapsedTimer deadline;
    deadline.start();
    while (fired.count == 0) {
        if (deadline.elapsed() > 60000)
            return false;
        QElapsedTimer t;
        t.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (gui)
            *gui += msSince(t);
        if (fired.count == 0)
            QThread::msleep(1);
    }
    return true;
}

// Mean absolute difference per channel of two pictures of one size; -1 when
// their sizes differ.
double meanDifference(const cv::Mat &a, const cv::Mat &b)
{
    if (a.size() != b.size() || a.type() != b.type() || a.empty())
        return -1;
    return cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels());
}

cv::Mat previewShown(AdvanceImageProcessing *d)
{
    const QImage shown = d->findChild<QLabel *>(QStringLiteral("imageBox"))
                             ->pixmap()
                             .toImage()
                             .convertToFormat(QImage::Format_RGB888);
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(shown.height(), shown.width(), CV_8UC3, const_cast<uchar *>(shown.bits()),
                         size_t(shown.bytesPerLine())),
                 bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

Adjustment deskewAfterBinarising(int threshold)
{
    Adjustment a = adjustmentFor(AdjustKind::RegionDeskew, threshold);
    a.binarizedMask = true;
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    const int out = ::dup(STDOUT_FILENO);
    if (out >= 0 && (figures = ::fdopen(out, "w")) != nullptr)
        std::freopen("/dev/null", "w", stdout);
    else
        figures = stdout;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application, which goes first: Qt's runtime folder is
    // put inside it, instead of one in TMPDIR that would outlive the run.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "adjust: no temporary folder\n");
        return 1;
    }
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QApplication app(argc, argv);
    // Working copies would go under HOME; the bench writes its own into its folder.
    qputenv("HOME", QFile::encodeName(dir.path()));

    QStringList pages, turnedPages;
    for (int i = 0; i < kSamples; ++i) {
        pages << dir.filePath(QStringLiteral("page_%1.jpg").arg(i));
        turnedPages << dir.filePath(QStringLiteral("turned_%1.jpg").arg(i));
        if (!scannedLetter(QSize(kA4Width, kA4Height), i, false).save(pages.last(), "JPEG", 85)
            || !scannedLetter(QSize(kA4Width, kA4Height), i, true).save(turnedPages.last(), "JPEG", 85)) {
            std::fprintf(stderr, "adjust: cannot write the pages\n");
            return 1;
        }
    }

    const auto moveSlider = [](const char *name, int value) {
        return [name, value](AdvanceImageProcessing *d) { slider(d, name)->setValue(value); };
    };
    const auto nothing = [](AdvanceImageProcessing *) {};
    const std::vector<Operation> operations = {
        { "brightness", 0, adjustmentFor(AdjustKind::BrightnessContrast, 40), nothing,
          moveSlider("brightness_silder", 40) },
        { "contrast", 0, adjustmentFor(AdjustKind::BrightnessContrast, 0, 40), nothing,
          moveSlider("contrast_slider", 40) },
        { "gamma", 1, adjustmentFor(AdjustKind::Gamma, 50), nothing, moveSlider("gamma_slider", 50) },
        { "sharpen", 2, adjustmentFor(AdjustKind::SharpenBlur, 5), nothing, moveSlider("sharpen_slider", 5) },
        { "blur", 2, adjustmentFor(AdjustKind::SharpenBlur, -5), nothing, moveSlider("sharpen_slider", -5) },
        { "denoise", 3, adjustmentFor(AdjustKind::Denoise, 20), nothing, moveSlider("hotpixel_slider", 20) },
        { "binarize", 4, adjustmentFor(AdjustKind::Binarize, 128),
          [](AdvanceImageProcessing *d) { d->findChild<QLineEdit *>("thred")->setText("128"); },
          [](AdvanceImageProcessing *d) { button(d, "bw")->click(); } },
        { "deskew", 4, deskewAfterBinarising(200),
          [](AdvanceImageProcessing *d) {
              d->findChild<QLineEdit *>("thred")->setText("200");
              button(d, "bw")->click();
          },
          [](AdvanceImageProcessing *d) { button(d, "jiupian")->click(); } },
    };

    AdvanceImageProcessing dialog;
    std::vector<double> opens;
    for (const Operation &op : operations) {
        const QStringList &files = op.full.kind == AdjustKind::RegionDeskew ? turnedPages : pages;
        std::vector<double> previews, fulls;
        double worstDifference = 0;
        for (int i = 0; i < kSamples; ++i) {
            dialog.setTabEnable(op.tab);
            QElapsedTimer t;
            t.start();
            if (!dialog.setCurImage(files[i])) {
                std::fprintf(stderr, "adjust: cannot open %s\n", qPrintable(files[i]));
                return 1;
            }
            opens.push_back(msSince(t));
            dialog.show();
            op.prepare(&dialog);
            QCoreApplication::processEvents();
            const Fired shown(&dialog, &AdvanceImageProcessing::previewUpdated);
            t.restart();
            op.step(&dialog);
            double gui = msSince(t);
            if (!until(shown, &gui)) {
                std::fprintf(stderr, "adjust: %s never showed its preview\n", op.name);
                return 1;
            }
            previews.push_back(gui);

            const cv::Mat preview = previewShown(&dialog);
            QString copy;
            const auto took = QObject::connect(&dialog, &AdvanceImageProcessing::sign_advanceimage_processing,
                                               [&copy](const QString &path) { copy = path; });
            const Fired saved(&dialog, &AdvanceImageProcessing::sign_advanceimage_processing);
            button(&dialog, "saveImage")->click();
            const bool wasSaved = until(saved);
            QObject::disconnect(took);
            if (!wasSaved) {
                std::fprintf(stderr, "adjust: %s was not saved\n", op.name);
                return 1;
            }
            const cv::Mat written = cv::imread(QFile::encodeName(copy).toStdString(), cv::IMREAD_COLOR);
            remove_dir(copy);
            const double difference = meanDifference(preview, previewCopy(written, 470, 370));
            if (difference < 0) {
                std::fprintf(stderr, "adjust: %s: the preview and the saved copy differ in size\n", op.name);
                return 1;
            }
            worstDifference = std::max(worstDifference, difference);

            const cv::Mat page = cv::imread(QFile::encodeName(files[i]).toStdString(), cv::IMREAD_COLOR);
            cv::Mat result;
            QString error;
            t.restart();
            if (!applyAdjustment(page, op.full, result, &error)) {
                std::fprintf(stderr, "adjust: %s failed: %s\n", op.name, qPrintable(error));
                return 1;
            }
            fulls.push_back(msSince(t));
        }
        print(qPrintable(QStringLiteral("preview_%1_ms").arg(op.name)), median(previews));
        print(qPrintable(QStringLiteral("preview_vs_saved_%1").arg(op.name)), worstDifference);
        print(qPrintable(QStringLiteral("full_%1_ms").arg(op.name)), median(fulls));
    }

    std::vector<double> writes;
    for (int i = 0; i < kSamples; ++i) {
        const cv::Mat page = cv::imread(QFile::encodeName(pages[i]).toStdString(), cv::IMREAD_COLOR);
        QString error;
        QElapsedTimer t;
        t.start();
        if (!writeAdjustedCopy(dir.filePath(QStringLiteral("copy_%1.bmp").arg(i)), page, 11811, &error)) {
            std::fprintf(stderr, "adjust: %s\n", qPrintable(error));
            return 1;
        }
        writes.push_back(msSince(t));
    }
    print("save_write_ms", median(writes));
    print("open_dialog_ms", median(opens));

    imagemagick window;
    PaintCounter counter;
    window.installEventFilter(&counter);
    std::vector<double> windowOpens, steps;
    for (int i = 0; i < kSamples; ++i) {
        QElapsedTimer t;
        t.start();
        if (!window.setImage(QFile::encodeName(pages[i]).constData())) {
            std::fprintf(stderr, "adjust: the deskew window cannot load %s\n", qPrintable(pages[i]));
            return 1;
        }
        window.setrotate(0);
        windowOpens.push_back(msSince(t));
        window.show();
        QCoreApplication::processEvents();
        for (int angle = -30; angle <= 30; angle += 3) {
            t.restart();
            window.setrotate(angle);
            window.repaint();
            steps.push_back(msSince(t));
        }
        window.hide();
    }
    if (counter.paints < int(steps.size())) {
        std::fprintf(stderr, "adjust: the deskew window painted %d times for %d steps\n",
                     counter.paints, int(steps.size()));
        return 1;
    }
    print("deskew_window_open_ms", median(windowOpens));
    print("deskew_window_step_ms", median(steps));
    return 0;
}
