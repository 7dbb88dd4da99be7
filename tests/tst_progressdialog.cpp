// The conversion progress dialog: its form, the remaining-time texts, the
// counters, the title line with a long name, Cancel, and the close button and
// Escape, which ask first.

#include "harness.h"

#include "progressdialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {
// Calls `shown` as the dialog's close question is shown, inside its own loop.
class QuestionShown : public QObject
{
public:
    explicit QuestionShown(std::function<void()> shown) : m_shown(std::move(shown))
    {
        qApp->installEventFilter(this);
    }
    ~QuestionShown() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show && box->text() == QStringLiteral("是否取消当前操作?"))
            m_shown();
        return false;
    }

private:
    std::function<void()> m_shown;
};
} // namespace

class TestProgressDialog : public QObject
{
    Q_OBJECT

    vtest::ModalBoxRecorder *recorder = nullptr;

    static QString text(QWidget *w, const char *name) { return vtest::child<QLabel>(w, name)->text(); }

private slots:
    void init() { recorder = new vtest::ModalBoxRecorder; }
    void cleanup()
    {
        delete recorder;
        recorder = nullptr;
    }

    void form()
    {
        ProgressDialog d(nullptr);
        QCOMPARE(d.objectName(), QStringLiteral("ProgressDialog"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(d.size(), QSize(482, 272));
        QVERIFY(!d.windowIcon().isNull());
        QCOMPARE(d.windowModality(), Qt::ApplicationModal);
        QCOMPARE(text(&d, "titleName"), QStringLiteral("准备中…"));
        QCOMPARE(text(&d, "finished"), QStringLiteral("已完成"));
        QCOMPARE(text(&d, "progressLabel"), QStringLiteral("0/0"));
        QCOMPARE(text(&d, "filename_label"), QStringLiteral("名    称："));
        QCOMPARE(text(&d, "remaining_time"), QStringLiteral("剩余时间："));
        QCOMPARE(text(&d, "remain_time"), QStringLiteral("正在计算..."));
        QCOMPARE(text(&d, "remaining_index"), QStringLiteral("剩余项目："));
        QCOMPARE(text(&d, "remain_index"), QStringLiteral("0"));
        QCOMPARE(text(&d, "remain_index_2"), QStringLiteral("个"));
        auto *cancel = vtest::child<QPushButton>(&d, "cancleButton");
        QCOMPARE(cancel->geometry(), QRect(410, 60, 21, 21));
        QCOMPARE(cancel->focusPolicy(), Qt::NoFocus);
        QVERIFY(cancel->isFlat());
        QVERIFY(cancel->text().isEmpty());
        QVERIFY(!cancel->icon().isNull());
        QCOMPARE(vtest::child<QProgressBar>(&d, "progressBar")->value(), 0);
        QCOMPARE(vtest::child<QLabel>(&d, "titleName")->font().pointSize(), 15);
    }

    void remainingTime_data()
    {
        QTest::addColumn<qint64>("us");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing left") << qint64(0) << "  大约  5 秒";
        QTest::newRow("under a second") << qint64(999999) << "  大约  5 秒";
        QTest::newRow("12.4 s rounds up to 15") << qint64(12400000) << "  大约  15 秒";
        QTest::newRow("a multiple of five stays") << qint64(55000000) << "  大约  55 秒";
        // Whole seconds are taken first, truncated: 55.6 s is 55 s, not 56 rounded up to a minute.
        QTest::newRow("55.6 s is 55 whole seconds") << qint64(55600000) << "  大约  55 秒";
        QTest::newRow("56 s rounds up to a minute") << qint64(56000000) << "   1 分钟   0 秒";
        QTest::newRow("61 s rounds up to 65") << qint64(61000000) << "   1 分钟   5 秒";
        QTest::newRow("an hour") << qint64(3600) * 1000000 << "   1 小时   0 分钟   0 秒";
        QTest::newRow("one second short of an hour") << qint64(3599) * 1000000 << "   1 小时   0 分钟   0 秒";
        // Past 2^31 microseconds (35 min 47 s), where an int would have wrapped.
        QTest::newRow("past 2^31 us") << qint64(2147483648LL + 60000000LL) << "   36 分钟   50 秒";
        QTest::newRow("many hours") << qint64(100) * 3600 * 1000000 + 1 << "   100 小时   0 分钟   0 秒";
        QTest::newRow("negative counts as none") << qint64(-5000000) << "  大约  5 秒";
    }

    void remainingTime()
    {
        QFETCH(qint64, us);
        QFETCH(QString, text);
        QCOMPARE(remainingTimeText(us), text);

        // The dialog shows the last time reported on its next tick.
        ProgressDialog d(nullptr);
        d.setRemainTime(us);
        QTRY_COMPARE(TestProgressDialog::text(&d, "remain_time"), text);
        d.setProgressEnd();
        QCOMPARE(TestProgressDialog::text(&d, "remain_time"), QStringLiteral("正在计算..."));
    }

    void counters()
    {
        ProgressDialog d(nullptr);
        auto *bar = vtest::child<QProgressBar>(&d, "progressBar");
        d.setCount(4);
        d.setProgressLabel(1);
        QCOMPARE(text(&d, "progressLabel"), QStringLiteral("1/4"));
        QCOMPARE(text(&d, "remain_index"), QStringLiteral("3"));
        QCOMPARE(bar->maximum(), 4);
        QCOMPARE(bar->value(), 1);
        d.setTitle(QStringLiteral("正在合成 a.pdf"));
        d.setProgressFilename(QStringLiteral("IMAGE0001.jpg"));
        QCOMPARE(text(&d, "titleName"), QStringLiteral("正在合成 a.pdf"));
        QCOMPARE(text(&d, "filename"), QStringLiteral("IMAGE0001.jpg"));
        d.setValue(0);
        QCOMPARE(bar->value(), 0);
    }

    void aStepThatAddsNoItem()
    {
        ProgressDialog d(nullptr);
        auto *bar = vtest::child<QProgressBar>(&d, "progressBar");
        d.setCount(4);
        d.setProgressLabel(3);
        // A TIFF's pages carried over into a BigTIFF: the bar shows the
        // copy's share, the items stay as they were.
        d.setStepShare(0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        d.setStepShare(37);
        QCOMPARE(bar->value(), 37);
        QCOMPARE(bar->text(), QStringLiteral("37%"));
        QCOMPARE(text(&d, "progressLabel"), QStringLiteral("3/4"));
        QCOMPARE(text(&d, "remain_index"), QStringLiteral("1"));
        // The next item's count puts the bar back on the items.
        d.setProgressLabel(3);
        QCOMPARE(bar->maximum(), 4);
        QCOMPARE(bar->value(), 3);
        QCOMPARE(bar->text(), QStringLiteral("75%"));
    }

    void titleLine_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("fits") << QStringLiteral("正在合成 20261212-195850.pdf") << false;
        QTest::newRow("a long document name")
            << QStringLiteral("正在合成 20261212-195850-57420846-20261212-195850-57420846-20261212-195850-57420846.pdf")
            << true;
    }

    void titleLine()
    {
        QFETCH(QString, title);
        QFETCH(bool, shortened);
        ProgressDialog d(nullptr);
        auto *line = vtest::child<QLabel>(&d, "titleName");
        d.setTitle(title);
        const QString shown = line->text();
        QCOMPARE(line->toolTip(), title);
        QVERIFY2(line->fontMetrics().horizontalAdvance(shown) <= line->contentsRect().width(), qPrintable(shown));
        if (!shortened) {
            QCOMPARE(shown, title);
            return;
        }
        // Cut in the middle: what the run does and the name's extension stay.
        QVERIFY2(shown.size() < title.size() && shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("正在合成 2026")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral(".pdf")), qPrintable(shown));

        // A cancel replaces the whole line, tool tip included.
        QTest::mouseClick(vtest::child<QPushButton>(&d, "cancleButton"), Qt::LeftButton);
        QCOMPARE(line->text(), QStringLiteral("正在取消..."));
        QCOMPARE(line->toolTip(), QStringLiteral("正在取消..."));
    }

    void cancelButton()
    {
        ProgressDialog d(nullptr);
        QSignalSpy cancelled(&d, &ProgressDialog::convert_cancled);
        d.show();
        d.setRemainTime(70000000);
        QTRY_COMPARE(text(&d, "remain_time"), QStringLiteral("   1 分钟   10 秒"));
        // Each report replaces the last one shown.
        d.setRemainTime(12400000);
        QTRY_COMPARE(text(&d, "remain_time"), QStringLiteral("  大约  15 秒"));
        QTest::mouseClick(vtest::child<QPushButton>(&d, "cancleButton"), Qt::LeftButton);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(text(&d, "titleName"), QStringLiteral("正在取消..."));
        // The time stops where it was; the dialog waits for the run's end.
        d.setRemainTime(0);
        QTest::mouseClick(vtest::child<QPushButton>(&d, "cancleButton"), Qt::LeftButton);
        QCOMPARE(cancelled.size(), 2);
        QCOMPARE(text(&d, "remain_time"), QStringLiteral("  大约  15 秒"));
        QVERIFY(d.isVisible());
    }

    void closeAndEscapeAsk_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("answer");
        // The run shown ends, or another run takes the dialog, while the
        // question waits for its answer.
        QTest::addColumn<bool>("runOverMeanwhile");
        QTest::newRow("close, no") << false << "否" << false;
        QTest::newRow("close, yes") << false << "是" << false;
        QTest::newRow("escape, no") << true << "否" << false;
        QTest::newRow("escape, yes") << true << "是" << false;
        QTest::newRow("close, yes after the run was over") << false << "是" << true;
        QTest::newRow("escape, yes after the run was over") << true << "是" << true;
    }

    void closeAndEscapeAsk()
    {
        QFETCH(bool, escape);
        QFETCH(QString, answer);
        QFETCH(bool, runOverMeanwhile);
        ProgressDialog d(nullptr);
        QSignalSpy cancelled(&d, &ProgressDialog::convert_cancled);
        QSignalSpy rejected(&d, &QDialog::rejected);
        // The window's owner hears of the close only once the run is cancelled.
        QList<int> cancelsAtReject;
        connect(&d, &QDialog::rejected, this, [&]() { cancelsAtReject << int(cancelled.size()); });
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Told as the question shows, before the recorder can answer it.
        std::unique_ptr<QuestionShown> over;
        if (runOverMeanwhile)
            over = std::make_unique<QuestionShown>([&d]() { d.shownRunOver(); });
        recorder->answer(answer);
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.close();
        QVERIFY(recorder->waitForBoxes(1));
        const auto box = recorder->boxes().first();
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.text, QStringLiteral("是否取消当前操作?"));
        QCOMPARE(box.buttons, QStringList({ "是", "否" }));
        // "是" was about the run shown when it was asked: a run since over is
        // neither cancelled nor closed, and the dialog stays with what it shows.
        const bool yes = answer == "是" && !runOverMeanwhile;
        QCOMPARE(cancelled.size(), yes ? 1 : 0);
        // "是" cancels and lets the window go, which its owner hears of
        // however it was closed; "否" keeps it and the run.
        QCOMPARE(d.isVisible(), !yes);
        QCOMPARE(rejected.size(), yes ? 1 : 0);
        QCOMPARE(cancelsAtReject, yes ? QList<int>{ 1 } : QList<int>{});
        QCOMPARE(text(&d, "titleName"), yes ? QStringLiteral("正在取消...") : QStringLiteral("准备中…"));
    }
};

VELMORA_TEST_MAIN(TestProgressDialog)
#include "tst_progressdialog.moc"
