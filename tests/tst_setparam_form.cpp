// The preferences form: its widgets, their start states, the links between
// them, the job-setting getters, and the template-name dialog.

#include "harness.h"

#include "addtemplate.h"
#include "setparam.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

namespace {
// Index of the tab of `tabs` that holds `w`, -1 for a widget outside the tabs.
int tabOf(QTabWidget *tabs, QWidget *w)
{
    // Walks from the widget up through each parent and returns the first index the tab widget
    // reports. A widget nested several layers inside a page still maps to that page, because
    // indexOf matches only page widgets themselves. Reaching the top window without a match yields
    // -1.
    for (QWidget *p = w; p; p = p->parentWidget()) {
        const int i = tabs->indexOf(p);
        if (i >= 0)
            return i;
    }
    return -1;
}

// Reads the caption of the kinds of widgets the table checks: button text (push, check and radio
// buttons all derive from QAbstractButton), label text, or group box title. Any other class, such
// as a combo box or a spin box, gives an empty string.
QString shownText(QObject *o)
{
    if (auto *b = qobject_cast<QAbstractButton *>(o))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(o))
        return l->text();
    if (auto *g = qobject_cast<QGroupBox *>(o))
        return g->title();
    return QString();
}

} // namespace

// Data-driven Qt Test slots. Each test builds its own SetParam or AddTemplate, so no widget state
// carries over from one test to the next.
class TestSetParamForm : public QObject
{
    Q_OBJECT

private slots:
    // Gives one row per named widget of the preferences dialog: its object name, exact class name,
    // the index of the tab it sits under, and the caption it must show.
    void widgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("text");

        // The row tag and the name column are the same object name, so a failing row names the
        // widget directly. The text defaults to empty, which skips the caption check. Captions are
        // read as UTF-8 because most are not Latin-1.
        const auto row = [](const char *name, const char *cls, int tab, const char *text = "") {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << tab
                                << QString::fromUtf8(text);
        };
        // Rows with -1 are the tab widget and the dialog buttons outside it, which lie on no page.
        row("tabWidget", "QTabWidget", -1);
        row("default_setting", "QPushButton", -1, "恢复默认");
        row("preview", "QPushButton", -1, "预览");
        row("sure", "QPushButton", -1, "确定");
        row("cancel", "QPushButton", -1, "取消");
        // 基础设置
        row("tab_setting", "QWidget", 0);
        row("groupBox_setting", "QGroupBox", 0, "扫描仪设置");
        row("mode", "QComboBox", 0);
        row("label_mode_child", "QLabel", 0, "扫描模式");
        row("source", "QComboBox", 0);
        row("label_source_child", "QLabel", 0, "纸张来源");
        row("resolution_gengel_slide", "QComboBox", 0);
        row("label", "QLabel", 0, "   分辨率");
        row("groupBox_template", "QGroupBox", 0, "自定义扫描模板");
        row("usertemplate", "QComboBox", 0);
        row("label_template", "QLabel", 0, "使用者设置");
        row("template_add", "QPushButton", 0, "添加");
        row("template_remove", "QPushButton", 0, "删除");
        row("template_rename", "QPushButton", 0, "修改名称");
        row("template_reset", "QPushButton", 0, "重设");
        row("groupBox_template_2", "QGroupBox", 0, "延时扫描设置");
        row("time_delay_b", "QCheckBox", 0, "延时扫描");
        row("time_delay_widget", "QWidget", 0);
        row("time_delay_set", "QScrollBar", 0);
        row("time_delay_label", "QLabel", 0, "时间间隔：");
        row("time_delay_value", "QSpinBox", 0);
        row("label_rotate_6", "QLabel", 0, "秒");
        // 图像设置
        row("tab_paperset", "QWidget", 1);
        row("groupBox", "QGroupBox", 1, "尺寸设置");
        row("widget_fixed_sizesetting", "QWidget", 1);
        row("paper_size", "QComboBox", 1);
        row("label_17", "QLabel", 1, "扫描范围 ：");
        row("fixed_sizesetting", "QWidget", 1);
        row("br_x", "QDoubleSpinBox", 1);
        row("width", "QLabel", 1, "纸张宽：");
        row("br_y", "QDoubleSpinBox", 1);
        row("height", "QLabel", 1, "纸张高：");
        row("tl_x", "QDoubleSpinBox", 1);
        row("width_2", "QLabel", 1, "X偏移量：");
        row("tl_y", "QDoubleSpinBox", 1);
        row("height_2", "QLabel", 1, "Y偏移量：");
        row("comboBox", "QComboBox", 1);
        row("height_5", "QLabel", 1, "单       位：");
        row("groupBox_2", "QGroupBox", 1, "图像设置");
        row("imprevention", "QCheckBox", 1, "防渗透");
        row("rotate", "QComboBox", 1);
        row("label_rotate", "QLabel", 1, "图像旋转：");
        row("brightness", "QSlider", 1);
        row("brightness_label", "QLabel", 1, "亮    度：");
        row("brightness_val", "QSpinBox", 1);
        row("contrast", "QSlider", 1);
        row("contrast_label", "QLabel", 1, "对比度：");
        row("contrast_val", "QSpinBox", 1);
        row("gamma_set", "QSlider", 1);
        row("gamma_label", "QLabel", 1, "Gamma:");
        row("gamma_value", "QDoubleSpinBox", 1);
        row("groupBox_3", "QGroupBox", 1, "背景设置");
        row("background_processing", "QComboBox", 1);
        row("label_rotate_2", "QLabel", 1, "背景处理：");
        row("background_widget", "QWidget", 1);
        row("background_processing_setting", "QComboBox", 1);
        row("label_rotate_4", "QLabel", 1, "填充颜色：");
        row("background_processing_sensitivity", "QScrollBar", 1);
        row("label_rotate_3", "QLabel", 1, "灵敏度：");
        row("background_processing_sensitivity_value", "QSpinBox", 1);
        // 预览: the frame, the ruler canvas and the preview box.
        row("tab", "QWidget", 2);
        // These rows expect classes that are not stock Qt widgets. The check compares the
        // meta-object's class name string, so a renamed class or a further subclass fails the row.
        row("widget_preview", "MyWidget", 2);
        row("widget_2", "PreView", 2);
        row("widget_preview_box", "PreviewBox", 2);
        row("fixed_sizesetting_preview", "QWidget", 2);
        row("offset_x", "QDoubleSpinBox", 2);
        row("width_4", "QLabel", 2, "X偏移量：");
        row("offset_y", "QDoubleSpinBox", 2);
        row("height_4", "QLabel", 2, "Y偏移量：");
        row("preview_widget", "QDoubleSpinBox", 2);
        row("width_3", "QLabel", 2, "纸张宽    ：");
        row("preview_height", "QDoubleSpinBox", 2);
        row("height_3", "QLabel", 2, "纸张高    ：");
        // 存储设置
        row("tab_savesetting", "QWidget", 3);
        row("groupBox_9", "QGroupBox", 3, "图片存储");
        row("pwd_edit", "QLineEdit", 3);
        row("label_11", "QLabel", 3, "扫描路径：");
        row("m_selectpath", "QPushButton", 3, "...");
        row("filetype", "QComboBox", 3);
        row("label_type_2", "QLabel", 3, "保存格式：");
        row("widget_quality", "QWidget", 3);
        row("image_quality_set", "QSlider", 3);
        row("label_image_quality", "QLabel", 3, "JPEG图像质量：");
        row("label_13", "QLabel", 3, "低");
        row("label_14", "QLabel", 3, "中");
        row("label_15", "QLabel", 3, "高");
        row("groupBox_5", "QGroupBox", 3, "命名规则");
        row("name_before", "QLineEdit", 3);
        row("label_2", "QLabel", 3, "前缀");
        row("label_10", "QLabel", 3, "（不超过30个字符）");
        row("image_date", "QCheckBox", 3, "日期");
        row("label_3", "QLabel", 3, "+");
        row("dateformat", "QComboBox", 3);
        row("image_time", "QCheckBox", 3, "时间");
        row("label_4", "QLabel", 3, "+");
        row("image_number", "QCheckBox", 3, "流水号");
        row("label_5", "QLabel", 3, "+");
        row("image_num_length", "QComboBox", 3);
        row("label_6", "QLabel", 3, "流水号长度");
        row("image_number_2", "QCheckBox", 3, "随机数");
        row("label_7", "QLabel", 3, "或");
        row("image_cover", "QCheckBox", 3, "允许同名覆盖");
        row("showlog", "QPushButton", 3, "查看日志");
        // 连接设置
        row("tab_2", "QWidget", 4);
        row("groupBox_setting_2", "QGroupBox", 4, "扫描仪连接模式");
        row("USB_set", "QRadioButton", 4, "USB模式");
        row("IP_set", "QRadioButton", 4, "网络模式");
        row("printerAddressLineEdit", "QLineEdit", 4);
    }

    void widgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(int, tab);
        QFETCH(QString, text);

        // Uses a fresh dialog per row. Nothing is shown, since the check needs only the object
        // tree and the page each widget hangs under.
        SetParam dlg;
        // The name dialog and the log viewer are children too, with names of their own.
        QList<QWidget *> found;
        for (QWidget *w : dlg.findChildren<QWidget *>(name))
            if (w->window() == &dlg)
                found.append(w);
        // Needs exactly one match inside the dialog's own window. Zero means the widget was
        // renamed or removed. Two means a duplicated object name, which a by-name lookup elsewhere
        // could resolve to either widget.
        QCOMPARE(found.size(), 1);
        QWidget *w = found.first();
        // className() gives the most derived class, so the row must name the exact class and not a
        // base class.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
        auto *tabs = vtest::child<QTabWidget>(&dlg, QStringLiteral("tabWidget"));
        // The tab widget itself is left out of the page check.
        if (w != tabs)
            QCOMPARE(tabOf(tabs, w), tab);
        // Rows without a caption skip this check. A caption row also fails when the widget's class
        // is one that shownText reads as empty.
        if (!text.isEmpty())
            QCOMPARE(shownText(w), text);
    }

    void windowAndTabs()
    {
        SetParam dlg;
        // Checks the object name, title and modality before the window is shown.
        QCOMPARE(dlg.objectName(), QStringLiteral("SetParam"));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("首选项"));
        QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
        // Size, minimum and maximum are all 485x715, so the dialog cannot be resized.
        QCOMPARE(dlg.size(), QSize(485, 715));
        QCOMPARE(dlg.minimumSize(), QSize(485, 715));
        QCOMPARE(dlg.maximumSize(), QSize(485, 715));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Because minimum and maximum are equal, a resize request made after showing is clamped
        // and the size stays at 485x715.
        dlg.resize(800, 900);
        QCOMPARE(dlg.size(), QSize(485, 715));

        auto *tabs = vtest::child<QTabWidget>(&dlg, QStringLiteral("tabWidget"));
        // Five pages in a fixed order. The titles are compared index by index, so swapping two
        // pages fails.
        QCOMPARE(tabs->count(), 5);
        const QStringList titles = { "基础设置", "图像设置", "预览", "存储设置", "连接设置" };
        for (int i = 0; i < tabs->count(); ++i)
            QCOMPARE(tabs->tabText(i), titles.at(i));
        // The dialog opens on the first page.
        QCOMPARE(tabs->currentIndex(), 0);

        // The preview button belongs to the preview tab only.
        auto *preview = vtest::child<QPushButton>(&dlg, QStringLiteral("preview"));
        // Visibility is only meaningful once the dialog is shown, which is why show comes first.
        // The button follows the current index both ways: hidden on the first page, shown on the
        // preview page, hidden again on the next.
        QVERIFY(!preview->isVisible());
        tabs->setCurrentIndex(2);
        QVERIFY(preview->isVisible());
        tabs->setCurrentIndex(3);
        QVERIFY(!preview->isVisible());
        // The preview-page size fields start hidden relative to the dialog, and the preview box
        // starts disabled.
        QVERIFY(!vtest::child<QWidget>(&dlg, QStringLiteral("fixed_sizesetting_preview"))->isVisibleTo(&dlg));
        QVERIFY(!vtest::child<QWidget>(&dlg, QStringLiteral("widget_preview_box"))->isEnabled());
    }

    // Every tab title stands clear of its tab's edges, the selected one too:
    // the selected tab's underline makes the style sheet lay that tab out
    // alone, without the room the style gives the others.
    void tabTitlesHaveRoom()
    {
        SetParam dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *tabs = vtest::child<QTabWidget>(&dlg, QStringLiteral("tabWidget"));
        QTabBar *bar = tabs->tabBar();
        // The widest a title is drawn: 16 pixels, bold when selected.
        QFont font = bar->font();
        font.setPixelSize(16);
        font.setBold(true);
        // Metrics of the boldest case bound the title width in every state, since a title is never
        // drawn wider than this.
        const QFontMetrics metrics(font);
        // Checks every pair of current tab and measured tab: five selections times five tabs, 25
        // rectangles in all.
        for (int selected = 0; selected < tabs->count(); ++selected) {
            tabs->setCurrentIndex(selected);
            for (int i = 0; i < tabs->count(); ++i) {
                const QRect tab = bar->tabRect(i);
                // Room is the tab's width minus the bold title's advance. For example, a 100-pixel
                // tab with an 80-pixel title leaves 20 and passes, while 14 would fail.
                const int room = tab.width() - metrics.horizontalAdvance(tabs->tabText(i));
                QVERIFY2(room >= 16, qPrintable(QStringLiteral("tab %1 with tab %2 selected: %3 pixels beside its title")
                                                    .arg(i).arg(selected).arg(room)));
                // The tab must also be at least 8 pixels taller than the font's line height.
                QVERIFY2(tab.height() - metrics.height() >= 8,
                         qPrintable(QStringLiteral("tab %1: %2 pixels high").arg(i).arg(tab.height())));
            }
        }
    }

    // Each tab's page holds whatever it shows, down to the last frame line:
    // the preview tab's panel stood past the tab's right edge, its border cut
    // off. The buttons below the tabs stay inside the dialog, clear of them.
    void everythingFitsItsTab_data()
    {
        // One row per tab index, tagged with that tab's title.
        QTest::addColumn<int>("tab");
        const char *const titles[] = { "基础设置", "图像设置", "预览", "存储设置", "连接设置" };
        for (int i = 0; i < 5; ++i)
            QTest::newRow(titles[i]) << i;
    }

    void everythingFitsItsTab()
    {
        QFETCH(int, tab);
        SetParam dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *tabs = vtest::child<QTabWidget>(&dlg, QStringLiteral("tabWidget"));
        tabs->setCurrentIndex(tab);
        QWidget *page = tabs->widget(tab);
        // Polls, because the page becomes visible through the current-index switch and that may
        // need the event loop to run.
        QTRY_VERIFY(page->isVisible());
        // contentsRect excludes the page's margins, so a child reaching into the margin counts as
        // outside.
        const QRect room = page->contentsRect();
        int shown = 0;
        // findChildren is recursive, so grandchildren deep inside group boxes are measured as
        // well.
        for (QWidget *w : page->findChildren<QWidget *>()) {
            // Widgets hidden within the page, such as the preview size fields, are not measured.
            if (!w->isVisibleTo(page))
                continue;
            // mapTo carries the child's origin through every parent in between, so the offsets of
            // nested frames add up into page coordinates.
            const QRect at(w->mapTo(page, QPoint(0, 0)), w->size());
            QVERIFY2(room.contains(at),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside the page's %6x%7")
                                    .arg(w->objectName()).arg(at.x()).arg(at.y()).arg(at.width())
                                    .arg(at.height()).arg(room.width()).arg(room.height())));
            ++shown;
        }
        // Guards against a page where nothing is shown, which would let the loop above pass
        // without checking anything.
        QVERIFY(shown > 0);
        if (tab == 2) {
            // The panel and its canvas keep their places and sizes.
            QCOMPARE(vtest::child<QWidget>(page, QStringLiteral("widget_preview"))->geometry(),
                     QRect(10, 10, 441, 541));
            QCOMPARE(vtest::child<QWidget>(page, QStringLiteral("widget_2"))->geometry(), QRect(10, 10, 421, 521));
        }
        // Only the dialog's direct children are checked, which keeps the page buttons out. Hidden
        // ones are skipped because the preview button shows only on the preview page.
        for (QPushButton *b : dlg.findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!b->isVisibleTo(&dlg))
                continue;
            // Each visible dialog button must lie wholly inside the dialog and must not overlap
            // the tab widget's rectangle.
            QVERIFY2(dlg.rect().contains(b->geometry()) && !b->geometry().intersects(tabs->geometry()),
                     qPrintable(b->objectName()));
        }
    }

    void listsAndDefaults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("selected");
        // Mode and source start with no entries. An empty combo box reports index -1.
        QTest::newRow("mode") << "mode" << QStringList{} << -1;
        QTest::newRow("source") << "source" << QStringList{} << -1;
        QTest::newRow("resolution") << "resolution_gengel_slide"
                                    << QStringList{ "100", "150", "200", "300", "400", "600" } << 0;
        QTest::newRow("usertemplate") << "usertemplate" << QStringList{ "Default setting" } << 0;
        QTest::newRow("paper_size") << "paper_size"
                                    << QStringList{ "自定义", "商务卡片 - 5.4 x 9.0 厘米",
                                                    "中国商务卡 - 8.0 x 17.0 厘米", "ISO A4 - 21.0 x 29.7 厘米",
                                                    "ISO A5 - 14.8 x 21.0 厘米", "ISO A6 - 10.5 x 14.8 厘米",
                                                    "信函 - 21.5 x 28.0 厘米", "ISO B5 - 17.6 x 25.0 厘米",
                                                    "ISO B6 - 12.5 x 17.6 厘米" }
                                    << 0;
        QTest::newRow("unit") << "comboBox" << QStringList{ "毫米" } << 0;
        QTest::newRow("rotate") << "rotate" << QStringList{ "无", "顺时针90度", "180度", "逆时针90度" } << 0;
        QTest::newRow("background_processing") << "background_processing" << QStringList{ "无", "移除" } << 0;
        QTest::newRow("background_processing_setting")
            << "background_processing_setting" << QStringList{ "白色", "自动" } << 0;
        QTest::newRow("filetype") << "filetype" << QStringList{ "jpg", "bmp", "tiff", "pdf" } << 0;
        QTest::newRow("dateformat") << "dateformat"
                                    << QStringList{ "yyyyMMdd", "yyyy-MM-dd", "MMddyyyy", "MM-dd-yyyy" } << 0;
        // The default index 3 selects the entry "4".
        QTest::newRow("image_num_length")
            << "image_num_length" << QStringList{ "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" } << 3;
    }

    void listsAndDefaults()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, entries);
        QFETCH(int, selected);
        SetParam dlg;
        auto *box = vtest::child<QComboBox>(&dlg, name);
        // The full entry list is compared, so order and spelling both matter.
        QCOMPARE(vtest::comboItems(box), entries);
        QCOMPARE(box->currentIndex(), selected);
        // Every list here is non-editable, so only the listed entries can be chosen.
        QVERIFY(!box->isEditable());
    }

    void rangesAndDefaults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("value");
        // The delay scroll bar and its seconds field share the range 1..20 and start at 10.
        QTest::newRow("time_delay_set") << "time_delay_set" << 1.0 << 20.0 << 10.0;
        QTest::newRow("time_delay_value") << "time_delay_value" << 1.0 << 20.0 << 10.0;
        QTest::newRow("brightness") << "brightness" << -100.0 << 100.0 << 0.0;
        QTest::newRow("brightness_val") << "brightness_val" << -100.0 << 100.0 << 0.0;
        QTest::newRow("contrast") << "contrast" << -100.0 << 100.0 << 0.0;
        QTest::newRow("contrast_val") << "contrast_val" << -100.0 << 100.0 << 0.0;
        // The gamma slider is the spin box value times 100: 30..300 around 100 matches 0.3..3.0
        // around 1.0.
        QTest::newRow("gamma_set") << "gamma_set" << 30.0 << 300.0 << 100.0;
        QTest::newRow("gamma_value") << "gamma_value" << 0.3 << 3.0 << 1.0;
        QTest::newRow("sensitivity") << "background_processing_sensitivity" << 0.0 << 4.0 << 0.0;
        QTest::newRow("sensitivity_value") << "background_processing_sensitivity_value" << 0.0 << 4.0 << 0.0;
        // The quality slider runs 0..4 and starts at 3.
        QTest::newRow("image_quality_set") << "image_quality_set" << 0.0 << 4.0 << 3.0;
    }

    void rangesAndDefaults()
    {
        QFETCH(QString, name);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, value);
        SetParam dlg;
        QWidget *w = vtest::child<QWidget>(&dlg, name);
        // QSlider and QScrollBar both derive from QAbstractSlider, so one branch serves both. The
        // two spin box kinds share no value accessor and get branches of their own. Integer values
        // are widened to double so that one table fits every kind.
        if (auto *slider = qobject_cast<QAbstractSlider *>(w)) {
            QCOMPARE(double(slider->minimum()), minimum);
            QCOMPARE(double(slider->maximum()), maximum);
            QCOMPARE(double(slider->value()), value);
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            QCOMPARE(double(spin->minimum()), minimum);
            QCOMPARE(double(spin->maximum()), maximum);
            QCOMPARE(double(spin->value()), value);
        } else if (auto *real = qobject_cast<QDoubleSpinBox *>(w)) {
            QCOMPARE(real->minimum(), minimum);
            QCOMPARE(real->maximum(), maximum);
            QCOMPARE(real->value(), value);
        } else {
            // A row that names any other kind of widget fails outright instead of passing
            // unchecked.
            QFAIL("not a slider or spin box");
        }
    }

    void startStates()
    {
        SetParam dlg;
        // The delay and background panels start disabled, in line with the unchecked delay box and
        // the first background entry. The quality panel starts enabled, in line with jpg being
        // selected.
        QVERIFY(!vtest::child<QWidget>(&dlg, QStringLiteral("time_delay_widget"))->isEnabled());
        QVERIFY(!vtest::child<QWidget>(&dlg, QStringLiteral("background_widget"))->isEnabled());
        QVERIFY(vtest::child<QWidget>(&dlg, QStringLiteral("widget_quality"))->isEnabled());
        // The offsets, their labels and the unit list start disabled, while width and height can
        // be edited.
        for (const char *name : { "tl_x", "tl_y", "width_2", "height_2", "comboBox" })
            QVERIFY2(!vtest::child<QWidget>(&dlg, QLatin1String(name))->isEnabled(), name);
        for (const char *name : { "br_x", "br_y" })
            QVERIFY2(vtest::child<QWidget>(&dlg, QLatin1String(name))->isEnabled(), name);
        // These fields are read-only: the delay seconds and the preview numbers get their values
        // from other widgets.
        QVERIFY(vtest::child<QSpinBox>(&dlg, QStringLiteral("time_delay_value"))->isReadOnly());
        for (const char *name : { "offset_x", "offset_y", "preview_widget", "preview_height" })
            QVERIFY2(vtest::child<QDoubleSpinBox>(&dlg, QLatin1String(name))->isReadOnly(), name);
        // Gamma shows two decimals (for example 0.57), and the size fields show one.
        QCOMPARE(vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("gamma_value"))->decimals(), 2);
        QCOMPARE(vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("br_x"))->decimals(), 1);

        // In the USB mode the dialog starts in, the address field is disabled and empty, and shows
        // only its placeholder.
        auto *address = vtest::child<QLineEdit>(&dlg, QStringLiteral("printerAddressLineEdit"));
        QVERIFY(!address->isEnabled());
        QCOMPARE(address->placeholderText(), QStringLiteral("请输入扫描仪IP"));
        QVERIFY(address->text().isEmpty());
        QVERIFY(vtest::child<QRadioButton>(&dlg, QStringLiteral("USB_set"))->isChecked());
        QVERIFY(!vtest::child<QRadioButton>(&dlg, QStringLiteral("IP_set"))->isChecked());

        auto *prefix = vtest::child<QLineEdit>(&dlg, QStringLiteral("name_before"));
        QCOMPARE(prefix->text(), QStringLiteral("IMAGE"));
        QCOMPARE(prefix->maxLength(), 30);
        auto *folder = vtest::child<QLineEdit>(&dlg, QStringLiteral("pwd_edit"));
        QVERIFY(folder->isReadOnly());
        // The default folder is built from the harness's home directory, and the tooltip repeats
        // the same full path.
        const QString home = vtest::env().home + QStringLiteral("/velmora-scan-image/");
        QCOMPARE(folder->text(), home);
        QCOMPARE(folder->toolTip(), home);
        QVERIFY(vtest::child<QCheckBox>(&dlg, QStringLiteral("image_date"))->isChecked());
        QVERIFY(vtest::child<QCheckBox>(&dlg, QStringLiteral("image_number"))->isChecked());
        // Each of these boxes starts unchecked.
        for (const char *name : { "image_time", "image_number_2", "image_cover", "imprevention", "time_delay_b" })
            QVERIFY2(!vtest::child<QCheckBox>(&dlg, QLatin1String(name))->isChecked(), name);
    }

    void gammaPairStaysInStep()
    {
        SetParam dlg;
        auto *slider = vtest::child<QSlider>(&dlg, QStringLiteral("gamma_set"));
        auto *spin = vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("gamma_value"));
        // The spies count emissions on both widgets, which shows whether the link echoes a change
        // back and forth.
        QSignalSpy sliderMoves(slider, &QSlider::valueChanged);
        QSignalSpy spinMoves(spin, &QDoubleSpinBox::valueChanged);

        // Slider 57 gives 0.57 in the box: the box value is the slider value divided by 100.
        slider->setValue(57);
        QCOMPARE(spin->value(), 0.57);
        // One emission on each side means the round trip stops once the value written back matches
        // what the first widget already holds.
        QCOMPARE(sliderMoves.size(), 1);
        QCOMPARE(spinMoves.size(), 1);

        // 2.3 in the box gives 230 on the slider. The box still reads exactly 2.3, so the trip
        // through the integer slider does not round the box's value.
        spin->setValue(2.3);
        QCOMPARE(slider->value(), 230);
        QCOMPARE(spin->value(), 2.3);
        QCOMPARE(sliderMoves.size(), 2);
        QCOMPARE(spinMoves.size(), 2);

        // Typed into the field, as a user does: the echo must not disturb the typing.
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The image page is made current so the box is visible and can take keyboard focus.
        vtest::child<QTabWidget>(&dlg, QStringLiteral("tabWidget"))->setCurrentIndex(1);
        spin->setFocus();
        // Selecting all first makes the typed text replace the old value instead of being appended
        // to it.
        spin->selectAll();
        // Every key changes the box value and the slider follows. If the echo rewrote the text
        // mid-typing, the later keys would land in the wrong place and the final value would not
        // be 1.35.
        QTest::keyClicks(spin, QStringLiteral("1.35"));
        QCOMPARE(slider->value(), 135);
        QCOMPARE(spin->value(), 1.35);
    }

    void linkedValues()
    {
        SetParam dlg;
        auto *brightness = vtest::child<QSlider>(&dlg, QStringLiteral("brightness"));
        auto *brightnessVal = vtest::child<QSpinBox>(&dlg, QStringLiteral("brightness_val"));
        auto *contrast = vtest::child<QSlider>(&dlg, QStringLiteral("contrast"));
        auto *contrastVal = vtest::child<QSpinBox>(&dlg, QStringLiteral("contrast_val"));
        // All values stay inside the shared range of -100..100, so neither side clamps them.
        brightness->setValue(-40);
        QCOMPARE(brightnessVal->value(), -40);
        brightnessVal->setValue(70);
        QCOMPARE(brightness->value(), 70);
        contrast->setValue(25);
        QCOMPARE(contrastVal->value(), 25);
        contrastVal->setValue(-99);
        QCOMPARE(contrast->value(), -99);

        // Sensitivity: the scroll bar drives the field, never the other way.
        auto *sensitivity = vtest::child<QScrollBar>(&dlg, QStringLiteral("background_processing_sensitivity"));
        auto *sensitivityVal = vtest::child<QSpinBox>(&dlg, QStringLiteral("background_processing_sensitivity_value"));
        sensitivity->setValue(2);
        QCOMPARE(sensitivityVal->value(), 2);
        sensitivityVal->setValue(3);
        QCOMPARE(sensitivity->value(), 2);

        // Delay: the box enables the scroll bar, the seconds follow it.
        auto *delayBox = vtest::child<QCheckBox>(&dlg, QStringLiteral("time_delay_b"));
        auto *delayWidget = vtest::child<QWidget>(&dlg, QStringLiteral("time_delay_widget"));
        auto *delay = vtest::child<QScrollBar>(&dlg, QStringLiteral("time_delay_set"));
        // Checking the delay box enables the delay panel.
        delayBox->setChecked(true);
        QVERIFY(delayWidget->isEnabled());
        delay->setValue(17);
        QCOMPARE(vtest::child<QSpinBox>(&dlg, QStringLiteral("time_delay_value"))->value(), 17);
        bool on = false;
        int seconds = 0;
        // The getter fills both outputs from the form: the box state and the seconds shown.
        dlg.getDelayScanSetting(on, seconds);
        QVERIFY(on);
        QCOMPARE(seconds, 17);
        // Unchecking the box disables the panel again.
        delayBox->setChecked(false);
        QVERIFY(!delayWidget->isEnabled());

        // File type and background removal switch their dependants.
        auto *filetype = vtest::child<QComboBox>(&dlg, QStringLiteral("filetype"));
        auto *quality = vtest::child<QWidget>(&dlg, QStringLiteral("widget_quality"));
        // Indices 1 to 3 are bmp, tiff and pdf. The quality panel is disabled for each of them and
        // enabled again for jpg at index 0.
        for (int i : { 1, 2, 3 }) {
            filetype->setCurrentIndex(i);
            QVERIFY(!quality->isEnabled());
        }
        filetype->setCurrentIndex(0);
        QVERIFY(quality->isEnabled());
        auto *background = vtest::child<QComboBox>(&dlg, QStringLiteral("background_processing"));
        // The second background entry enables the fill and sensitivity panel, and the first
        // disables it again.
        background->setCurrentIndex(1);
        QVERIFY(vtest::child<QWidget>(&dlg, QStringLiteral("background_widget"))->isEnabled());
        background->setCurrentIndex(0);
        QVERIFY(!vtest::child<QWidget>(&dlg, QStringLiteral("background_widget"))->isEnabled());

        // The address field follows the connection buttons.
        auto *address = vtest::child<QLineEdit>(&dlg, QStringLiteral("printerAddressLineEdit"));
        // Real mouse clicks, so the change passes through the buttons' click handling and not only
        // through setChecked.
        QTest::mouseClick(vtest::child<QRadioButton>(&dlg, QStringLiteral("IP_set")), Qt::LeftButton);
        QVERIFY(address->isEnabled());
        QTest::mouseClick(vtest::child<QRadioButton>(&dlg, QStringLiteral("USB_set")), Qt::LeftButton);
        QVERIFY(!address->isEnabled());
    }

    void paperPresetsWithoutDevice()
    {
        SetParam dlg;
        auto *paper = vtest::child<QComboBox>(&dlg, QStringLiteral("paper_size"));
        auto *area = vtest::child<QWidget>(&dlg, QStringLiteral("fixed_sizesetting"));
        QVERIFY(area->isEnabled());
        // Index 3 is the A4 preset, 21.0 x 29.7 cm. It sets the area to 210 x 297 mm at offset 0,0
        // and disables the manual area fields.
        paper->setCurrentIndex(3);
        QVERIFY(!area->isEnabled());
        QCOMPARE(vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("tl_x"))->value(), 0.0);
        QCOMPARE(vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("tl_y"))->value(), 0.0);
        QCOMPARE(vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("br_x"))->value(), 210.0);
        QCOMPARE(vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("br_y"))->value(), 297.0);
        // Going back to the custom entry enables the area again, but the offsets stay disabled and
        // br_y still holds the preset's 297. Switching to custom keeps the last preset's numbers.
        paper->setCurrentIndex(0);
        QVERIFY(area->isEnabled());
        QVERIFY(!vtest::child<QWidget>(&dlg, QStringLiteral("tl_x"))->isEnabled());
        QCOMPARE(vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("br_y"))->value(), 297.0);
    }

    void gettersReadTheForm()
    {
        SetParam dlg;
        QString nameb, dateformat;
        // Each output is preset to the opposite of the expected result, so every assertion proves
        // the getter actually wrote it.
        bool date = false, time = true, cover = true;
        int serialnum = -1;
        dlg.getNameFormat(nameb, dateformat, date, time, serialnum, cover);
        QCOMPARE(nameb, QStringLiteral("IMAGE"));
        QCOMPARE(dateformat, QStringLiteral("yyyyMMdd"));
        QVERIFY(date);
        QVERIFY(!time);
        // A serial length of 4 is the default image_num_length entry, at index 3.
        QCOMPARE(serialnum, 4);
        QVERIFY(!cover);

        bool colordetection = true, connect = true, rmgray = false, imprevention = true;
        float gamma = 0;
        int filetype = -1, quality = -1, resolution = -1, rotate = -1, background = -1, sensitivity = -1,
            fill = -1;
        // ip is preset to "x", so the empty result shows that the getter writes an empty address
        // in USB mode.
        QString path, ip = QStringLiteral("x");
        // Rereads all fourteen outputs into the same variables after each round of changes.
        const auto read = [&]() {
            dlg.getImageConfig(colordetection, gamma, connect, rmgray, filetype, path, ip, quality, resolution,
                               rotate, imprevention, background, sensitivity, fill);
        };
        read();
        // colordetection false and rmgray true hold for the default form, and again after the
        // changes below.
        QVERIFY(!colordetection);
        QCOMPARE(gamma, 1.0f);
        QVERIFY(!connect);
        QVERIFY(rmgray);
        QCOMPARE(filetype, 0);
        QCOMPARE(path, vtest::env().home + QStringLiteral("/velmora-scan-image/"));
        QCOMPARE(ip, QString());
        // quality follows the slider's default of 3, and resolution is the entry at index 0,
        // "100".
        QCOMPARE(quality, 3);
        QCOMPARE(resolution, 100);
        QCOMPARE(rotate, 0);
        QVERIFY(!imprevention);
        QCOMPARE(background, 0);
        QCOMPARE(sensitivity, 0);
        QCOMPARE(fill, 0);

        // With the serial box unchecked, the getter reports 0 whatever length is selected; index 7
        // would be "8".
        vtest::child<QCheckBox>(&dlg, QStringLiteral("image_number"))->setChecked(false);
        vtest::child<QComboBox>(&dlg, QStringLiteral("image_num_length"))->setCurrentIndex(7);
        // The date format comes back as the entry text: index 1 is "yyyy-MM-dd".
        vtest::child<QComboBox>(&dlg, QStringLiteral("dateformat"))->setCurrentIndex(1);
        dlg.getNameFormat(nameb, dateformat, date, time, serialnum, cover);
        QCOMPARE(serialnum, 0);
        QCOMPARE(dateformat, QStringLiteral("yyyy-MM-dd"));

        vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("gamma_value"))->setValue(2.3);
        vtest::child<QComboBox>(&dlg, QStringLiteral("resolution_gengel_slide"))->setCurrentIndex(3);
        vtest::child<QComboBox>(&dlg, QStringLiteral("rotate"))->setCurrentIndex(3);
        vtest::child<QComboBox>(&dlg, QStringLiteral("filetype"))->setCurrentIndex(2);
        // In IP mode, connect turns true and ip is taken from the address field. Here the mode is
        // set with setChecked, not with a click.
        vtest::child<QRadioButton>(&dlg, QStringLiteral("IP_set"))->setChecked(true);
        vtest::child<QLineEdit>(&dlg, QStringLiteral("printerAddressLineEdit"))->setText(QStringLiteral("10.1.2.3"));
        // Sensitivity is set to its maximum, 4.
        vtest::child<QScrollBar>(&dlg, QStringLiteral("background_processing_sensitivity"))->setValue(4);
        read();
        // The box's double 2.3, converted to float, compares equal to 2.3f.
        QCOMPARE(gamma, 2.3f);
        QCOMPARE(resolution, 300);
        QCOMPARE(rotate, 3);
        QCOMPARE(filetype, 2);
        QVERIFY(connect);
        QCOMPARE(ip, QStringLiteral("10.1.2.3"));
        QCOMPARE(sensitivity, 4);
        QVERIFY(!colordetection);
        QVERIFY(rmgray);

        // With no resolution selected, the getter gives 0 and currentResolution gives an empty
        // string.
        vtest::child<QComboBox>(&dlg, QStringLiteral("resolution_gengel_slide"))->setCurrentIndex(-1);
        read();
        QCOMPARE(resolution, 0);
        QVERIFY(dlg.currentResolution().isEmpty());
    }

    // Every job setting of the form reaches the one value a job carries, and
    // the piecewise getters give the same: each widget holds a value of its own
    // so that two settings changing places would show.
    void jobSettingsFromTheForm()
    {
        SetParam dlg;
        // Each widget gets a distinct value that is not its default.
        vtest::child<QComboBox>(&dlg, QStringLiteral("filetype"))->setCurrentIndex(1);
        vtest::child<QLineEdit>(&dlg, QStringLiteral("pwd_edit"))->setText(QStringLiteral("/x/scans"));
        vtest::child<QDoubleSpinBox>(&dlg, QStringLiteral("gamma_value"))->setValue(0.7);
        vtest::child<QSlider>(&dlg, QStringLiteral("image_quality_set"))->setValue(1);
        vtest::child<QComboBox>(&dlg, QStringLiteral("resolution_gengel_slide"))->setCurrentIndex(4);
        vtest::child<QComboBox>(&dlg, QStringLiteral("rotate"))->setCurrentIndex(2);
        vtest::child<QCheckBox>(&dlg, QStringLiteral("imprevention"))->setChecked(true);
        vtest::child<QComboBox>(&dlg, QStringLiteral("background_processing"))->setCurrentIndex(1);
        vtest::child<QScrollBar>(&dlg, QStringLiteral("background_processing_sensitivity"))->setValue(3);
        vtest::child<QComboBox>(&dlg, QStringLiteral("background_processing_setting"))->setCurrentIndex(1);
        vtest::child<QLineEdit>(&dlg, QStringLiteral("name_before"))->setText(QStringLiteral("SCAN"));
        vtest::child<QComboBox>(&dlg, QStringLiteral("dateformat"))->setCurrentIndex(2);
        vtest::child<QCheckBox>(&dlg, QStringLiteral("image_date"))->setChecked(false);
        vtest::child<QCheckBox>(&dlg, QStringLiteral("image_time"))->setChecked(true);
        vtest::child<QComboBox>(&dlg, QStringLiteral("image_num_length"))->setCurrentIndex(5);
        vtest::child<QCheckBox>(&dlg, QStringLiteral("image_cover"))->setChecked(true);

        // A single jobSettings call gathers every setting below from the form.
        const JobSettings job = dlg.jobSettings();
        // Index 1 is bmp in the file type list, which matches the extension checked further down.
        QCOMPARE(job.fileTypeIndex, 1);
        QCOMPARE(job.folder, QStringLiteral("/x/scans"));
        QCOMPARE(job.gamma, 0.7f);
        QCOMPARE(job.imageQuality, 1);
        // jpegFlags and rotationDegrees are derived from the stored quality and rotation. These
        // expected results pin that mapping for quality 1 and rotation 2.
        QCOMPARE(job.jpegFlags(), 0x400);
        // Resolution index 4 is the entry "400".
        QCOMPARE(job.resolution, 400);
        QCOMPARE(job.rotation, 2);
        QCOMPARE(job.rotationDegrees(), -180);
        QVERIFY(job.imprevention);
        QCOMPARE(job.backgroundProcessing, 1);
        QCOMPARE(job.backgroundSensitivity, 3);
        // Fill is the index of the fill list, 1 here.
        QCOMPARE(job.backgroundFill, 1);
        QVERIFY(!job.colorDetection);
        QVERIFY(!job.autoRemoveGray);
        QCOMPARE(job.naming.prefix, QStringLiteral("SCAN"));
        // Date format index 2 is "MMddyyyy".
        QCOMPARE(job.naming.dateFormat, QStringLiteral("MMddyyyy"));
        QVERIFY(!job.naming.date);
        QVERIFY(job.naming.time);
        // Serial length index 5 is the entry "6".
        QCOMPARE(job.naming.serial, 6);
        QVERIFY(job.naming.cover);
        QCOMPARE(job.fileExtension(), QStringLiteral("bmp"));

        bool colordetection = true, connect = true, rmgray = false, imprevention = false;
        float gamma = 0;
        int filetype = -1, quality = -1, resolution = -1, rotate = -1, background = -1, sensitivity = -1, fill = -1;
        QString path, ip;
        // The piecewise getter is called with fresh outputs, all preset to values that differ from
        // the expected ones.
        dlg.getImageConfig(colordetection, gamma, connect, rmgray, filetype, path, ip, quality, resolution, rotate,
                           imprevention, background, sensitivity, fill);
        // The integers are compared as one list, so a swapped pair shows both positions in the
        // failure message.
        QCOMPARE(QList<int>({ filetype, quality, resolution, rotate, background, sensitivity, fill }),
                 QList<int>({ 1, 1, 400, 2, 1, 3, 1 }));
        QCOMPARE(path, job.folder);
        QCOMPARE(gamma, job.gamma);
        QVERIFY(imprevention);
        QString nameb, dateformat;
        bool date = true, time = false, cover = false;
        int serialnum = -1;
        dlg.getNameFormat(nameb, dateformat, date, time, serialnum, cover);
        QCOMPARE(nameb, QStringLiteral("SCAN"));
        QCOMPARE(dateformat, QStringLiteral("MMddyyyy"));
        QVERIFY(!date);
        QVERIFY(time);
        QCOMPARE(serialnum, 6);
        QVERIFY(cover);
    }

    // ---- the template-name dialog

    void nameDialogForm()
    {
        // Checks the name dialog's object name, title and modality.
        AddTemplate dlg;
        QCOMPARE(dlg.objectName(), QStringLiteral("AddTemplate"));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("模板名称"));
        QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
        // Minimum equals maximum, so the dialog keeps its 340x120 size.
        QCOMPARE(dlg.size(), QSize(340, 120));
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        QCOMPARE(vtest::child<QLabel>(&dlg, QStringLiteral("label"))->text(),
                 QStringLiteral("使用者模板名称（不超过30个字符）"));
        QCOMPARE(vtest::child<QPushButton>(&dlg, QStringLiteral("pushButton"))->text(), QStringLiteral("确定"));
        QCOMPARE(vtest::child<QPushButton>(&dlg, QStringLiteral("pushButton_2"))->text(), QStringLiteral("取消"));
        auto *edit = vtest::child<QLineEdit>(&dlg, QStringLiteral("lineEdit"));
        QCOMPARE(edit->maxLength(), 30);
        edit->setFocus();
        // 40 keys are typed, but the length limit stops the text at 30.
        QTest::keyClicks(edit, QString(40, QLatin1Char('n')));
        QCOMPARE(edit->text().size(), 30);
    }

    void nameDialogCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refused");   // the character the message names, empty when accepted
        QTest::newRow("plain name") << "Invoices 2024" << "";
        QTest::newRow("Chinese name") << "发票模板" << "";
        QTest::newRow("empty name closes") << "" << "";
        // '(' is refused in a template name.
        QTest::newRow("'(' refused here, unlike a prefix") << "scan(a)" << "(";
        QTest::newRow("')' refused") << "scan)" << ")";
        // The name has '/' before ';', yet the message names ';'. The characters are tested in a
        // fixed order, not by scanning the name from left to right.
        QTest::newRow("';' tested before '/'") << "a/b;c" << ";";
        QTest::newRow("'/' alone") << "a/b" << "/";
        // The message names '~' even though ',' comes before it in the name.
        QTest::newRow("'~' first of the list") << ",~" << "~";
        // The backslash is reported even though '(' comes first in the name.
        QTest::newRow("backslash before '('") << "(\\" << "\\";
    }

    void nameDialogCheck()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refused);
        AddTemplate dlg;
        // The recorder collects each message box raised during the test, with its title and text.
        vtest::ModalBoxRecorder boxes;
        bool stayedOpen = false;
        // The callback drives the modal dialog once it appears, because exec blocks until the
        // dialog closes.
        vtest::whenShown<AddTemplate>([&](AddTemplate *shown) {
            vtest::child<QLineEdit>(shown, QStringLiteral("lineEdit"))->setText(typed);
            vtest::child<QPushButton>(shown, QStringLiteral("pushButton"))->click();
            // Still visible after OK means the name was refused.
            stayedOpen = shown->isVisible();
            if (stayedOpen)
                vtest::child<QPushButton>(shown, QStringLiteral("pushButton_2"))->click();
        });
        // The field is cleared before exec, so it holds only the typed text.
        dlg.clearLineEdit();
        dlg.exec();
        if (refused.isEmpty()) {
            QVERIFY(!stayedOpen);
            QVERIFY(boxes.boxes().isEmpty());
            // An accepted name, the empty one included, is returned exactly as typed.
            QCOMPARE(dlg.getTemplateName(), typed);
        } else {
            QVERIFY(stayedOpen);
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("提示"));
            QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("文件名字不能含有\"%1\"").arg(refused));
            QCOMPARE(dlg.getTemplateName(), QString());   // cancelled afterwards: nothing reaches the caller
        }
    }

    void nameDialogOtherExits_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window frame") << "frame";
    }

    void nameDialogOtherExits()
    {
        QFETCH(QString, how);
        AddTemplate dlg;
        // Each exit path is taken with a name that OK would refuse, so no message box appears on
        // any of them.
        vtest::whenShown<AddTemplate>([how](AddTemplate *shown) {
            vtest::child<QLineEdit>(shown, QStringLiteral("lineEdit"))->setText(QStringLiteral("bad/name"));
            if (how == QLatin1String("cancel"))
                vtest::child<QPushButton>(shown, QStringLiteral("pushButton_2"))->click();
            else if (how == QLatin1String("escape"))
                QTest::keyClick(shown, Qt::Key_Escape);
            else
                shown->close();
        });
        // The field is prefilled with "old" and then overwritten.
        dlg.setLineEdit(QStringLiteral("old"));
        dlg.exec();
        // After any of the three exits the dialog is closed, and neither the prefilled text nor
        // the typed text reaches getTemplateName.
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.getTemplateName(), QString());
    }
};

// The class with Q_OBJECT is declared in this source file, so its moc output is included after it.
VELMORA_TEST_MAIN(TestSetParamForm)
#include "tst_setparam_form.moc"
