// The one way the program tells and asks the user: a box that only tells
// (Ok, application-modal, waited for or not), and questions whose buttons carry
// the program's own texts or Qt's standard ones.

#include "harness.h"

#include "notify.h"

#include <QPointer>

// Registering these types lets them ride in the data columns below and be fetched back with
// QFETCH.
Q_DECLARE_METATYPE(Wait)
Q_DECLARE_METATYPE(QList<AnswerButton>)

namespace {
// Collects every shown message box among the application's windows; a box with a parent still
// counts, since a dialog is a window of its own, so boxes over a window are found too.
QList<QMessageBox *> visibleBoxes()
{
    QList<QMessageBox *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            found.append(box);
    return found;
}
} // namespace

class TestNotify : public QObject
{
    Q_OBJECT

private slots:
    // Crosses waiting against parenting: four rows, each with the same warning text, shown either
    // alone or over a visible window.
    void tell_data()
    {
        QTest::addColumn<Wait>("wait");
        QTest::addColumn<bool>("withParent");
        QTest::newRow("waited for") << Wait::ForAnswer << false;
        QTest::newRow("waited for, over a window") << Wait::ForAnswer << true;
        QTest::newRow("not waited for") << Wait::No << false;
        QTest::newRow("not waited for, over a window") << Wait::No << true;
    }

    void tell()
    {
        QFETCH(Wait, wait);
        QFETCH(bool, withParent);
        QWidget window;
        // The window is shown and exposed only when it is to be the box's parent, so the box
        // stands over a real on-screen window.
        if (withParent) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        vtest::ModalBoxRecorder boxes;
        tellUser(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("页面不能显示"), wait,
                 withParent ? &window : nullptr);

        // A guarded pointer turns null when the box is deleted, so the test can see a box go
        // without keeping a dangling pointer.
        QPointer<QMessageBox> shown;
        if (wait == Wait::ForAnswer) {
            // Only an answered box lets the call return.
            QCOMPARE(boxes.boxes().size(), 1);
            // By the time the call returns, the recorder has already answered the box and no box
            // is left on screen.
            QVERIFY(visibleBoxes().isEmpty());
        } else {
            // Still up when the call is back; nothing has answered it yet.
            QCOMPARE(boxes.boxes().size(), 0);
            const QList<QMessageBox *> up = visibleBoxes();
            QCOMPARE(up.size(), 1);
            shown = up.first();
            QCOMPARE(shown->parentWidget(), withParent ? &window : nullptr);
            QVERIFY(boxes.waitForBoxes(1));
        }
        // From here both ways of waiting must have produced the same box: the given title, text
        // and icon, a single OK button, and application-wide modality.
        const vtest::ModalBoxRecorder::Box box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.text, QStringLiteral("页面不能显示"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QStringList{ "OK" });
        QCOMPARE(box.modality, Qt::ApplicationModal);
        // A box nobody waits for goes once answered.
        if (wait == Wait::No)
            QTRY_VERIFY(shown.isNull());
    }

    // Checks that makeTellingBox hands back a box that is hidden and owned by the caller, which
    // the unique_ptr then deletes at the end.
    void keptBox()
    {
        // One box for many messages: shown again after each answer, never deleted by it.
        std::unique_ptr<QMessageBox> kept(
            makeTellingBox(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("第一条")));
        QVERIFY(!kept->isVisible());
        vtest::ModalBoxRecorder boxes;
        QPointer<QMessageBox> alive(kept.get());
        for (const QString &text : { QStringLiteral("第一条"), QStringLiteral("第二条") }) {
            kept->setText(text);
            kept->show();
            // Waits for one more recorded box than so far: 1 on the first pass, 2 on the second.
            QVERIFY(boxes.waitForBoxes(boxes.boxes().size() + 1));
            QTRY_VERIFY(!kept->isVisible());
            // Flushes any pending deleteLater, so a box scheduled for deletion on being answered
            // would already be gone and the guarded pointer below would be null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(alive);
        }
        QCOMPARE(boxes.boxes().size(), 2);
        QCOMPARE(boxes.boxes().at(1).text, QStringLiteral("第二条"));
        QCOMPARE(boxes.boxes().at(1).modality, Qt::ApplicationModal);
        QCOMPARE(boxes.boxes().at(1).buttons, QStringList{ "OK" });
    }

    // Default and escape are indices into the buttons list, with -1 meaning none. The result is
    // the index of the pressed button. For example, three own texts with default 1 and escape 2,
    // and Escape pressed, give 2 ("取消").
    void ask_data()
    {
        QTest::addColumn<QList<AnswerButton>>("buttons");
        QTest::addColumn<int>("defaultIndex");
        QTest::addColumn<int>("escapeIndex");
        QTest::addColumn<QString>("press");        // empty: the recorder's own choice (Escape, else default)
        QTest::addColumn<QStringList>("texts");    // as the box shows them
        QTest::addColumn<QString>("defaultText");
        QTest::addColumn<QString>("escapeText");
        QTest::addColumn<int>("result");

        const QList<AnswerButton> threeOwn{ AnswerButton::ofText("删除", QMessageBox::ActionRole),
                                            AnswerButton::ofText("不删除", QMessageBox::ActionRole),
                                            AnswerButton::ofText("取消", QMessageBox::ActionRole) };
        const QStringList threeTexts{ "删除", "不删除", "取消" };
        const QList<AnswerButton> yesNoOwn{ AnswerButton::ofText("是", QMessageBox::YesRole),
                                            AnswerButton::ofText("否", QMessageBox::NoRole) };
        const QList<AnswerButton> yesNoStandard{ AnswerButton::ofStandard(QMessageBox::Yes),
                                                 AnswerButton::ofStandard(QMessageBox::No) };

        QTest::newRow("three own texts in their order, the first pressed")
            << threeOwn << 1 << 2 << "删除" << threeTexts << "不删除" << "取消" << 0;
        QTest::newRow("three own texts, the default pressed")
            << threeOwn << 1 << 2 << "不删除" << threeTexts << "不删除" << "取消" << 1;
        QTest::newRow("three own texts, Escape gives the escape button")
            << threeOwn << 1 << 2 << "" << threeTexts << "不删除" << "取消" << 2;
        QTest::newRow("是 and 否, 否 the default and Escape, 是 pressed")
            << yesNoOwn << 1 << 1 << "是" << QStringList{ "是", "否" } << "否" << "否" << 0;
        // With no escape button the escape text is empty, and the recorder falls back to the
        // default, index 1, so the answer is 1 ("否").
        QTest::newRow("是 and 否, no Escape set: the default answers")
            << yesNoOwn << 1 << -1 << "" << QStringList{ "是", "否" } << "否" << "" << 1;
        // Standard buttons show Qt's own texts, mnemonic ampersand included, so the press and the
        // expected texts use "&Yes" and "&No".
        QTest::newRow("Qt's Yes and No, Yes the default and pressed")
            << yesNoStandard << 0 << -1 << "&Yes" << QStringList{ "&Yes", "&No" } << "&Yes" << "" << 0;
        QTest::newRow("Qt's Yes and No, No pressed")
            << yesNoStandard << 0 << -1 << "&No" << QStringList{ "&Yes", "&No" } << "&Yes" << "" << 1;
    }

    void ask()
    {
        QFETCH(QList<AnswerButton>, buttons);
        QFETCH(int, defaultIndex);
        QFETCH(int, escapeIndex);
        QFETCH(QString, press);
        QFETCH(QStringList, texts);
        QFETCH(QString, defaultText);
        QFETCH(QString, escapeText);
        QFETCH(int, result);

        vtest::ModalBoxRecorder boxes;
        // The button to press is named before the call, because askUser returns only once the box
        // is answered.
        if (!press.isEmpty())
            boxes.answer(press);
        const int answer = askUser(QMessageBox::Question, QStringLiteral("关闭提示"),
                                   QStringLiteral("是否删除图片并退出"), buttons, defaultIndex, escapeIndex);
        // The answer is a position in the given list, not a QMessageBox code: pressing "&No" among
        // Yes and No gives 1.
        QCOMPARE(answer, result);
        QCOMPARE(boxes.boxes().size(), 1);
        const vtest::ModalBoxRecorder::Box box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("关闭提示"));
        QCOMPARE(box.text, QStringLiteral("是否删除图片并退出"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, texts);
        QCOMPARE(box.defaultButton, defaultText);
        QCOMPARE(box.escapeButton, escapeText);
        QCOMPARE(box.modality, Qt::ApplicationModal);
    }
};


VELMORA_TEST_MAIN(TestNotify)
#include "tst_notify.moc"
