// The owner of the scanner handle on its own: which user may take the idle
// scanner, who is refused with which text while another has it, that only
// the holder can give it back or read and replace the handle, and the
// re-open hand-shake lending the handle and taking it back.

#include <QtTest>

#include "scannerowner.h"

// Registers ScannerUse as a metatype so it can be a column type in the data tables and be fetched
// with QFETCH.
Q_DECLARE_METATYPE(ScannerUse)

namespace {

// One step on the owner: an operation and, for take/begin-reopen, its use.
enum class Op { Take, Give, BeginReopen, EndReopen };

// One step, held as a plain value so lists of steps can go into table cells; use defaults to Idle
// so that re-open steps, which take no use, still have a defined member.
struct Step {
    Op op;
    ScannerUse use = ScannerUse::Idle;
};

// Runs `step`; its result, and any refusal text, for the table to check.
bool run(ScannerOwner &owner, const Step &step, QString *refusal)
{
    // Only take and beginReopen can give a refusal text; give and endReopen never write one.
    // endReopen returns nothing, so it always counts as a success here. The `before` steps pass a
    // null refusal pointer, so the owner has to accept null there.
    switch (step.op) {
    case Op::Take: return owner.take(step.use, refusal);
    case Op::Give: return owner.give(step.use);
    case Op::BeginReopen: return owner.beginReopen(refusal);
    case Op::EndReopen: owner.endReopen(); return true;
    }
    // Reached only if op holds a value outside the four enumerators, because every case returns.
    return false;
}

// Builders that let each table row read as a sentence; the re-open steps leave use at Idle.
Step take(ScannerUse use) { return { Op::Take, use }; }
Step give(ScannerUse use) { return { Op::Give, use }; }
Step beginReopen() { return { Op::BeginReopen }; }
Step endReopen() { return { Op::EndReopen }; }

// The exact texts a refused take or beginReopen must give. Each one names who holds the scanner
// now, not who asked for it.
const QString kScanning = QStringLiteral("扫描仪正在扫描，请在扫描结束后再试");
const QString kPreviewing = QStringLiteral("扫描仪正在预览，请在预览结束后再试");
const QString kReopening = QStringLiteral("正在重新连接扫描仪，请稍后再试");

} // namespace

// Declared outside the anonymous namespace, after Step, so QList<Step> and Step can be table
// columns.
Q_DECLARE_METATYPE(Step)

class TestScannerOwner : public QObject
{
    Q_OBJECT

private slots:
    // Each row: steps done first (each must succeed), then the step tried,
    // whether it succeeds, the text a refusal gives, and the state after it.
    void transitions_data()
    {
        QTest::addColumn<QList<Step>>("before");
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<ScannerUse>("after");

        using U = ScannerUse;
        // An idle scanner goes to either user, and no refusal text comes back.
        QTest::newRow("a job takes the idle scanner") << QList<Step>{} << take(U::Scanning) << true << QString()
                                                      << U::Scanning;
        QTest::newRow("a preview takes the idle scanner") << QList<Step>{} << take(U::Previewing) << true
                                                          << QString() << U::Previewing;
        // A refusal names the current holder. A preview refused during a job gets kScanning, and a
        // job refused during a preview gets kPreviewing.
        QTest::newRow("preview refused during a job") << QList<Step>{ take(U::Scanning) } << take(U::Previewing)
                                                      << false << kScanning << U::Scanning;
        QTest::newRow("second job refused") << QList<Step>{ take(U::Scanning) } << take(U::Scanning) << false
                                            << kScanning << U::Scanning;
        QTest::newRow("job refused during a preview") << QList<Step>{ take(U::Previewing) } << take(U::Scanning)
                                                      << false << kPreviewing << U::Previewing;
        QTest::newRow("job refused during a re-open") << QList<Step>{ beginReopen() } << take(U::Scanning) << false
                                                      << kReopening << U::Reopening;
        // A take for Reopening is refused with no text and leaves the state Idle; the only way
        // into Reopening is beginReopen.
        QTest::newRow("idle and re-opening are not taken") << QList<Step>{} << take(U::Reopening) << false
                                                           << QString() << U::Idle;
        // Only the holder's own use can give the scanner back. A mismatched give, or a give on an
        // idle scanner, returns false with no text and changes nothing.
        QTest::newRow("the job gives back") << QList<Step>{ take(U::Scanning) } << give(U::Scanning) << true
                                            << QString() << U::Idle;
        QTest::newRow("a preview cannot give back a job's scanner")
            << QList<Step>{ take(U::Scanning) } << give(U::Previewing) << false << QString() << U::Scanning;
        QTest::newRow("a job's end leaves a preview's scanner alone")
            << QList<Step>{ take(U::Previewing) } << give(U::Scanning) << false << QString() << U::Previewing;
        QTest::newRow("giving back an idle scanner") << QList<Step>{} << give(U::Scanning) << false << QString()
                                                     << U::Idle;
        // A re-open can start from a job or from Idle. endReopen then restores whichever state
        // lent the scanner: Scanning in one case, Idle in the other.
        QTest::newRow("a job lends to a re-open") << QList<Step>{ take(U::Scanning) } << beginReopen() << true
                                                  << QString() << U::Reopening;
        QTest::newRow("the re-open gives back to the job")
            << QList<Step>{ take(U::Scanning), beginReopen() } << endReopen() << true << QString() << U::Scanning;
        QTest::newRow("a re-open of an idle scanner gives back idle")
            << QList<Step>{ beginReopen() } << endReopen() << true << QString() << U::Idle;
        // A re-open is refused during a preview, and a second re-open is refused while one is
        // running. Each refusal gives the holder's text.
        QTest::newRow("no re-open during a preview") << QList<Step>{ take(U::Previewing) } << beginReopen() << false
                                                     << kPreviewing << U::Previewing;
        QTest::newRow("no second re-open") << QList<Step>{ take(U::Scanning), beginReopen() } << beginReopen()
                                           << false << kReopening << U::Reopening;
        // While its scanner is lent out, the job cannot give it back; the re-open has to end
        // first.
        QTest::newRow("the job cannot end in the middle of its re-open")
            << QList<Step>{ take(U::Scanning), beginReopen() } << give(U::Scanning) << false << QString()
            << U::Reopening;
        // endReopen with no re-open under way is a no-op and leaves the job holding the scanner.
        QTest::newRow("ending no re-open changes nothing") << QList<Step>{ take(U::Scanning) } << endReopen() << true
                                                           << QString() << U::Scanning;
    }

    // Each row starts from a fresh owner in Idle. The setup steps run first, and each must
    // succeed. Then the tried step runs with a real refusal string, so an accepted step must leave
    // that string empty.
    void transitions()
    {
        QFETCH(QList<Step>, before);
        QFETCH(Step, step);
        QFETCH(bool, succeeds);
        QFETCH(QString, refusal);
        QFETCH(ScannerUse, after);

        ScannerOwner owner;
        QCOMPARE(owner.state(), ScannerUse::Idle);
        for (const Step &s : before)
            QVERIFY(run(owner, s, nullptr));
        QString said;
        QCOMPARE(run(owner, step, &said), succeeds);
        QCOMPARE(said, refusal);
        QCOMPARE(owner.state(), after);
        // isIdle has to agree with the state, and the text it writes must be refusalText for that
        // state, whatever that text is when the scanner is idle.
        QString idleSaid;
        QCOMPARE(owner.isIdle(&idleSaid), after == ScannerUse::Idle);
        QCOMPARE(idleSaid, ScannerOwner::refusalText(after));
    }

    // The handle is the holder's: only the user holding the scanner reads it
    // (the others read null) and only the holder replaces it.
    void handleOnlyForItsHolder_data()
    {
        QTest::addColumn<QList<Step>>("before");
        QTest::addColumn<ScannerUse>("reader");
        QTest::addColumn<bool>("holds");

        using U = ScannerUse;
        // While idle, only the Idle reader (the preferences) holds the handle. During a re-open
        // only Reopening holds it, not the job that lent it.
        QTest::newRow("idle: the preferences") << QList<Step>{} << U::Idle << true;
        QTest::newRow("idle: not a job that has not taken it") << QList<Step>{} << U::Scanning << false;
        QTest::newRow("a job: the job") << QList<Step>{ take(U::Scanning) } << U::Scanning << true;
        QTest::newRow("a job: not the preferences") << QList<Step>{ take(U::Scanning) } << U::Idle << false;
        QTest::newRow("a job: not a preview") << QList<Step>{ take(U::Scanning) } << U::Previewing << false;
        QTest::newRow("a preview: the preview") << QList<Step>{ take(U::Previewing) } << U::Previewing << true;
        QTest::newRow("a preview: not the preferences") << QList<Step>{ take(U::Previewing) } << U::Idle << false;
        QTest::newRow("lent to a re-open: the re-open") << QList<Step>{ take(U::Scanning), beginReopen() }
                                                        << U::Reopening << true;
        QTest::newRow("lent to a re-open: not the job meanwhile") << QList<Step>{ take(U::Scanning), beginReopen() }
                                                                 << U::Scanning << false;
        QTest::newRow("given back: the preferences again") << QList<Step>{ take(U::Scanning), give(U::Scanning) }
                                                           << U::Idle << true;
        QTest::newRow("given back: not the job any more") << QList<Step>{ take(U::Scanning), give(U::Scanning) }
                                                          << U::Scanning << false;
    }

    void handleOnlyForItsHolder()
    {
        QFETCH(QList<Step>, before);
        QFETCH(ScannerUse, reader);
        QFETCH(bool, holds);
        int opened = 0, another = 0; // two handles, as SANE hands them out
        ScannerOwner owner;
        // The handle is first set by the Idle user, before any step changes the state.
        QVERIFY(owner.setDevice(ScannerUse::Idle, &opened));
        for (const Step &s : before)
            QVERIFY(run(owner, s, nullptr));
        // The holder is captured before the replace attempt so that the final check reads through
        // whoever truly holds the scanner. That reader sees the new handle if the replace was
        // allowed, and the old one otherwise.
        const ScannerUse holder = owner.state();
        // Anyone who is not the holder reads nullptr. The cast gives both arms of the conditional
        // the type SANE_Handle.
        QCOMPARE(owner.device(reader), holds ? static_cast<SANE_Handle>(&opened) : nullptr);
        QCOMPARE(owner.setDevice(reader, &another), holds);
        QCOMPARE(owner.device(holder), holds ? static_cast<SANE_Handle>(&another) : static_cast<SANE_Handle>(&opened));
    }

    // The handle a re-open leaves is the one its lender goes on with.
    void reopenLeavesItsHandleToTheLender()
    {
        // The handle set during a re-open replaces the lent one and outlives both endReopen and
        // the job's give, so Idle then reads `reopened`, not `lost`.
        int lost = 0, reopened = 0;
        ScannerOwner owner;
        QVERIFY(owner.setDevice(ScannerUse::Idle, &lost));
        QVERIFY(owner.take(ScannerUse::Scanning));
        QVERIFY(owner.beginReopen());
        QVERIFY(owner.setDevice(ScannerUse::Reopening, &reopened));
        owner.endReopen();
        QCOMPARE(owner.device(ScannerUse::Scanning), static_cast<SANE_Handle>(&reopened));
        QVERIFY(owner.give(ScannerUse::Scanning));
        QCOMPARE(owner.device(ScannerUse::Idle), static_cast<SANE_Handle>(&reopened));
    }

    // A scanner given back is free for the next user, whoever that is.
    void takenAgainAfterGivingBack()
    {
        // A give really frees the scanner: a preview, then a job with a re-open cycle, then
        // another preview all succeed one after another.
        ScannerOwner owner;
        QVERIFY(owner.take(ScannerUse::Previewing));
        QVERIFY(owner.give(ScannerUse::Previewing));
        QVERIFY(owner.take(ScannerUse::Scanning));
        QVERIFY(owner.beginReopen());
        owner.endReopen();
        QVERIFY(owner.give(ScannerUse::Scanning));
        QVERIFY(owner.take(ScannerUse::Previewing));
    }
};

// The owner needs no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestScannerOwner)
#include "tst_scannerowner.moc"
