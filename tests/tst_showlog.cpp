// The user-log viewer: what it shows, and when it may empty the log file.

#include "harness.h"

#include "setparam.h"
#include "showlog.h"
#include "userlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>

namespace {
// Collects the item texts of the viewer's child list widget named "listWidget" from top to bottom.
// When no such child exists, the loop guard stops at once and an empty list comes back.
QStringList shownLines(showLog &viewer)
{
    QStringList lines;
    auto *list = viewer.findChild<QListWidget *>(QStringLiteral("listWidget"));
    for (int i = 0; list && i < list->count(); ++i)
        lines.append(list->item(i)->text());
    return lines;
}

// Looks the button up by object name and clicks it. QVERIFY2 returns only from this helper, so a
// missing button records a failure named after the button while the calling test goes on.
void press(QWidget &window, const char *button)
{
    auto *b = window.findChild<QPushButton *>(QLatin1String(button));
    QVERIFY2(b, button);
    b->click();
}

} // namespace

// Each case works on m_log, the user log path under the test configuration folder, rebuilt in
// init().
class TestShowLog : public QObject
{
    Q_OBJECT

    QString m_log;

private slots:
    void init()
    {
        // Every case starts from fresh user files, so the log exists only if the case writes it.
        vtest::resetUserFiles();
        m_log = vtest::env().configDir + QStringLiteral("/USR_LOG.txt");
    }

    // Each row pairs raw file bytes with the lines expected newest first. "one\ntwo" gives {"two",
    // "one"}, so a last line without a line feed still counts. "\n" gives one empty line, and zero
    // bytes give no lines at all.
    void readsNewestFirst_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("three lines, last written on top")
            << QByteArray("one\ntwo\nthree\n") << QStringList{ "three", "two", "one" };
        QTest::newRow("last line without a line feed is shown")
            << QByteArray("one\ntwo") << QStringList{ "two", "one" };
        QTest::newRow("empty lines count")
            << QByteArray("one\n\ntwo\n") << QStringList{ "two", "", "one" };
        QTest::newRow("a single line feed is one empty line") << QByteArray("\n") << QStringList{ "" };
        QTest::newRow("zero bytes, no lines") << QByteArray() << QStringList{};
        QTest::newRow("UTF-8 texts decoded")
            << QString::fromUtf8("2024-01-02 03:04:05        用户名:clerk     打开扫描仪：VM-4000\n").toUtf8()
            << QStringList{ QString::fromUtf8("2024-01-02 03:04:05        用户名:clerk     打开扫描仪：VM-4000") };
    }

    void readsNewestFirst()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        // The same file feeds both the reading function and the viewer, so the two must agree line
        // for line.
        QVERIFY(vtest::writeFile(m_log, content));

        QStringList lines;
        QVERIFY(readLogNewestFirst(m_log, &lines));
        QCOMPARE(lines, expected);

        showLog viewer;
        viewer.showUserLog(m_log);
        QCOMPARE(shownLines(viewer), expected);
    }

    // Clear only empties the list. The later close is what rewrites the file, to exactly one line
    // feed rather than zero bytes.
    void clearThenCloseLeavesOneLineFeed()
    {
        QVERIFY(vtest::writeFile(m_log, "a\nb\nc\n"));
        showLog viewer;
        viewer.showUserLog(m_log);
        viewer.show();
        press(viewer, "clear");
        QVERIFY(shownLines(viewer).isEmpty());
        QCOMPARE(vtest::readFile(m_log), QByteArray("a\nb\nc\n"));   // clearing alone writes nothing
        press(viewer, "close");
        QVERIFY(!viewer.isVisible());
        QCOMPARE(vtest::readFile(m_log), QByteArray("\n"));

        // The next opening shows one empty line, and closing leaves the file as it is.
        viewer.showUserLog(m_log);
        // On the second pass the list holds the single empty line read back from "\n", and closing
        // does not rewrite the file.
        viewer.show();
        QCOMPARE(shownLines(viewer), QStringList{ "" });
        press(viewer, "close");
        QVERIFY(!viewer.isVisible());
        QCOMPARE(vtest::readFile(m_log), QByteArray("\n"));
    }

    void clearThenLeaveOtherwiseKeepsTheLog_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window frame") << "frame";
        QTest::newRow("Escape") << "escape";
    }

    // Leaving through the window frame or with Escape after a clear must not write. Only the close
    // button carries the cleared state into the file.
    void clearThenLeaveOtherwiseKeepsTheLog()
    {
        QFETCH(QString, how);
        QVERIFY(vtest::writeFile(m_log, "a\nb\n"));
        showLog viewer;
        viewer.showUserLog(m_log);
        viewer.show();
        // Waits until the window is really exposed, so the Escape key and close() act on a shown
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        press(viewer, "clear");
        if (how == QLatin1String("frame"))
            viewer.close();
        else
            QTest::keyClick(&viewer, Qt::Key_Escape);
        QVERIFY(!viewer.isVisible());
        QCOMPARE(vtest::readFile(m_log), QByteArray("a\nb\n"));

        viewer.showUserLog(m_log);
        // The extra parentheses keep the comma inside the braced list from splitting the QCOMPARE
        // macro's arguments.
        QCOMPARE(shownLines(viewer), (QStringList{ "b", "a" }));
    }

    // Enter means "关闭": it must never clear the list on its own.
    void enterKeyCloses_data()
    {
        QTest::addColumn<bool>("clearedFirst");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("Enter alone keeps the log") << false << QByteArray("a\nb\n");
        QTest::newRow("Enter after clearing empties it") << true << QByteArray("\n");
    }

    void enterKeyCloses()
    {
        QFETCH(bool, clearedFirst);
        QFETCH(QByteArray, after);
        QVERIFY(vtest::writeFile(m_log, "a\nb\n"));
        showLog viewer;
        viewer.showUserLog(m_log);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        // Enter closes in both rows. The file is rewritten to "\n" only when clear was pressed
        // before it.
        if (clearedFirst)
            press(viewer, "clear");
        auto *list = viewer.findChild<QListWidget *>(QStringLiteral("listWidget"));
        // Focus goes to the list first, so Return is sent to the list rather than to whichever
        // button had focus.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(!viewer.isVisible());
        QCOMPARE(vtest::readFile(m_log), after);
    }

    void unreadableLogIsNeverEmptied()
    {
        // The log is missing when the viewer reads it, and written before
        // "关闭": the empty list says nothing about the file, so nothing is cut.
        showLog viewer;
        viewer.showUserLog(m_log);
        viewer.show();
        QVERIFY(shownLines(viewer).isEmpty());
        // The file appears only after the viewer read nothing, so closing must leave these new
        // bytes as they are.
        QVERIFY(vtest::writeFile(m_log, "written meanwhile\n"));
        press(viewer, "close");
        QVERIFY(!viewer.isVisible());
        QCOMPARE(vtest::readFile(m_log), QByteArray("written meanwhile\n"));
    }

    void emptyLogClosesWithoutWriting()
    {
        QVERIFY(vtest::writeFile(m_log, QByteArray()));
        showLog viewer;
        viewer.showUserLog(m_log);
        viewer.show();
        QVERIFY(shownLines(viewer).isEmpty());
        press(viewer, "close");
        QVERIFY(!viewer.isVisible());
        // The size stays zero: an empty log is not turned into a single line feed on close.
        QCOMPARE(QFileInfo(m_log).size(), qint64(0));
    }

    void failedRewriteKeepsTheViewerOpen()
    {
        // A folder where the log file should be: it can be neither read nor rewritten.
        QVERIFY(QDir().mkpath(m_log));
        showLog viewer;
        viewer.showUserLog(m_log);
        viewer.show();
        press(viewer, "clear");
        press(viewer, "close");
        // A rewrite that fails keeps the viewer open, and the folder in the log's place stays a
        // folder.
        QVERIFY(viewer.isVisible());
        QVERIFY(QFileInfo(m_log).isDir());
        QVERIFY(!resetLogFile(m_log));
    }

    // A link in the log's place is neither read as the log nor emptied: the
    // file it points to is someone else's.
    void linkedLogIsNeitherShownNorEmptied()
    {
        const QString target = vtest::env().root + QStringLiteral("/someone-elses-file");
        QVERIFY(vtest::writeFile(target, "theirs\nlines\n"));
        // The scope guard removes the target file on every exit, including a check that fails and
        // returns early.
        const auto removeTarget = qScopeGuard([target]() { QFile::remove(target); });
        QVERIFY(QFile::link(target, m_log));

        QStringList lines;
        // Reading through the link fails, and the output list stays untouched and empty.
        QVERIFY(!readLogNewestFirst(m_log, &lines));
        QVERIFY(lines.isEmpty());
        showLog viewer;
        viewer.showUserLog(m_log);
        viewer.show();
        QVERIFY(shownLines(viewer).isEmpty());
        press(viewer, "clear");
        press(viewer, "close");
        // Emptying also refuses the link. The file it points to keeps its bytes, and the link
        // itself stays in place.
        QVERIFY(!resetLogFile(m_log));
        QCOMPARE(vtest::readFile(target), QByteArray("theirs\nlines\n"));
        QVERIFY(QFileInfo(m_log).isSymLink());
    }

    void logButtonOfThePreferences()
    {
        // The recorder catches message boxes, so the preferences button can be pressed without a
        // user answering.
        SetParam prefs;
        vtest::ModalBoxRecorder boxes;

        // No log yet: a message instead of the viewer.
        QVERIFY(!QFileInfo::exists(userLogPath()));
        press(prefs, "showlog");
        // With no log file, exactly one box is shown, and no viewer is opened.
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("提示"));
        QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("没有可查看的日志"));
        QCOMPARE(boxes.boxes().at(0).icon, QMessageBox::Critical);

        // With a log, the viewer opens on it (newest first) and clears it on request.
        WriteUserLog(QStringLiteral("first"));
        WriteUserLog(QStringLiteral("second"));
        QStringList seen;
        // The callback runs once the viewer appears and acts inside it. The checks after press()
        // rely on it having run by then.
        vtest::whenShown<showLog>([&seen](showLog *viewer) {
            seen = shownLines(*viewer);
            press(*viewer, "clear");
            press(*viewer, "close");
        });
        press(prefs, "showlog");
        QCOMPARE(seen.size(), 2);
        // WriteUserLog lines carry a prefix before the text, so only the ending of each line is
        // compared.
        QVERIFY(seen.at(0).endsWith(QLatin1String("second")));
        QVERIFY(seen.at(1).endsWith(QLatin1String("first")));
        QCOMPARE(vtest::readFile(userLogPath()), QByteArray("\n"));
        // Still one box: the second press opened the viewer without another message.
        QCOMPARE(boxes.boxes().size(), 1);
    }
};

VELMORA_TEST_MAIN(TestShowLog)
#include "tst_showlog.moc"
