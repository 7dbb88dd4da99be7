// The page tone tables: exact values of the colour table for a few gammas, the
// fixed grey contrast table, and the per-page gamma of 防渗透.

#include "harness.h"

#include "tonetable.h"

class TestToneTable : public QObject
{
    Q_OBJECT

private slots:
    void colorTable_data()
    {
        QTest::addColumn<float>("gamma");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");

        // Gamma 1.0 leaves only the contrast stretch by 1/0.95 around 127.
        const int g10[][2] = { { 0, 0 }, { 10, 3 }, { 50, 45 }, { 100, 98 }, { 127, 127 },
                               { 128, 128 }, { 200, 203 }, { 250, 255 }, { 255, 255 } };
        for (const auto &v : g10)
            QTest::addRow("gamma 1.0, %d", v[0]) << 1.0f << v[0] << v[1];
        const int g13[][2] = { { 0, 0 }, { 50, 20 }, { 100, 89 }, { 128, 128 }, { 150, 157 },
                               { 200, 225 }, { 240, 255 } };
        for (const auto &v : g13)
            QTest::addRow("gamma 1.3, %d", v[0]) << 1.3f << v[0] << v[1];
        // The lowest gamma of the preferences squeezes toward 128 without clamping.
        const int g03[][2] = { { 0, 89 }, { 100, 119 }, { 255, 166 } };
        for (const auto &v : g03)
            QTest::addRow("gamma 0.3, %d", v[0]) << 0.3f << v[0] << v[1];
        const int g30[][2] = { { 80, 0 }, { 90, 8 }, { 100, 38 }, { 128, 128 }, { 160, 227 }, { 170, 255 } };
        for (const auto &v : g30)
            QTest::addRow("gamma 3.0, %d", v[0]) << 3.0f << v[0] << v[1];
    }

    void colorTable()
    {
        QFETCH(float, gamma);
        QFETCH(int, in);
        QFETCH(int, out);
        QCOMPARE(colorToneTable(gamma)[in], out);
    }

    // Every table of the preferences' range stays inside 0..255 and never
    // turns a lighter grey darker than a darker one.
    void colorTableMonotonicAndClamped()
    {
        for (int step = 30; step <= 300; step += 10) {
            const float gamma = step / 100.0f;
            const ToneTable t = colorToneTable(gamma);
            for (int i = 0; i < 256; ++i) {
                QVERIFY2(t[i] >= 0 && t[i] <= 255, qPrintable(QStringLiteral("gamma %1 entry %2").arg(gamma).arg(i)));
                if (i > 0)
                    QVERIFY2(t[i] >= t[i - 1], qPrintable(QStringLiteral("gamma %1 entry %2").arg(gamma).arg(i)));
            }
        }
    }

    void grayContrastTable_data()
    {
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("black clamps") << 0 << 0;
        QTest::newRow("37 is the last clamped") << 37 << 0;
        QTest::newRow("38 truncates") << 38 << 2;
        QTest::newRow("100") << 100 << 88;
        QTest::newRow("centre") << 128 << 128;
        QTest::newRow("200") << 200 << 228;
        QTest::newRow("white clamps") << 255 << 255;
    }

    void grayContrastTable()
    {
        QFETCH(int, in);
        QFETCH(int, out);
        QCOMPARE(::grayContrastTable()[in], out);
    }

    void pageGammaWithImprevention()
    {
        QCOMPARE(pageGamma(1.0f, false), 1.0f);
        // The same raise for every page: asking again gives the same gamma.
        QCOMPARE(pageGamma(1.0f, true), 1.3f);
        QCOMPARE(pageGamma(1.0f, true), 1.3f);
        QCOMPARE(colorToneTable(pageGamma(1.0f, true)), colorToneTable(1.3f));
    }
};

VELMORA_TEST_MAIN(TestToneTable)
#include "tst_tonetable.moc"
