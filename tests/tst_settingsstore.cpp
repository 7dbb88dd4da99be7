// The per-user settings file: its path, the first run, the version check, the
// loading rules, and the template commands with what they leave in the file.

#include "harness.h"
#include "scanfixtures.h"

#include "addtemplate.h"
#include "configdir.h"
#include "scanstate.h"
#include "setparam.h"
#include "settingsstore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSettings>
#include <QSlider>
#include <QTimer>

#include <sane/sane.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using Pairs = QList<QPair<QString, QString>>;
// Registers the ordered key/value list with the meta-type system, so that QTest data columns can
// hold it and QFETCH can take it back out in loadingRules.
Q_DECLARE_METATYPE(Pairs)

namespace {
// Device name passed to opendevice in loadingRules, together with kModel.
const char kDeviceName[] = "velmora_mfp:libusb:001:004";
// Model name used throughout. The settings file, the working group and one of the reserved
// template names all follow it, so firstRunWritesThreeGroups expects a group with exactly this
// name.
const QString kModel = QStringLiteral("VM-4000");
// Name of the factory group: the model with "default" after it. firstRunOfTheStoreAlone checks the
// same rule with "M" and "Mdefault".
const QString kFactory = QStringLiteral("VM-4000default");

// The file as the disk holds it, read through a copy of its own: an object on
// the program's path would share the program's copy in memory.
struct DiskCopy {
    // Path of this copy under the test root. It lives as long as the object and no longer.
    QString path;
    // Each copy takes a new number from the static counter, so no two copies made during the run
    // share a name. QFile::copy does not overwrite an existing target, so a reused name could
    // leave stale bytes behind.
    DiskCopy()
    {
        static int copies = 0;
        path = vtest::env().root + QStringLiteral("/groups-read-%1.ini").arg(++copies);
        QFile::copy(vtest::userIniPath(), path);
    }
    // Removes the copy when the helper goes out of scope, so each read leaves nothing behind in
    // the test root.
    ~DiskCopy() { QFile::remove(path); }
};

// Top-level groups of the file as it stands on disk, sorted so that comparisons do not depend on
// the order QSettings returns. Worked example: "UserTemplates" sorts before kModel because 'U' <
// 'V', and kModel sorts before kFactory because it is a prefix of it.
QStringList storedGroups()
{
    const DiskCopy copy;
    QSettings ini(copy.path, QSettings::IniFormat);
    QStringList groups = ini.childGroups();
    groups.sort();
    return groups;
}

// Every key directly under `group`, each as text, read from a private copy of the file. childKeys
// leaves out keys of nested groups, so only the group's own values are compared.
QMap<QString, QString> storedGroup(const QString &group)
{
    const DiskCopy copy;
    QSettings ini(copy.path, QSettings::IniFormat);
    ini.beginGroup(group);
    QMap<QString, QString> values;
    for (const QString &key : ini.childKeys())
        values.insert(key, ini.value(key).toString());
    return values;
}

// Texts of the template combo box, first entry included. The cases compare them with the expected
// list.
QStringList entries(SetParam &dlg)
{
    return vtest::comboItems(vtest::child<QComboBox>(&dlg, "usertemplate"));
}

// Number of set lines the backend has logged. Cases call clearBackendLog just before a step, so
// that a count of zero means that step did not program the device.
int setLineCount()
{
    return vtest::backendSetLines().size();
}

// Answers the next name dialog: types `name` and presses OK, or Cancel when
// `name` is null. An answer no dialog took goes at the end of its case: a
// case that failed before its dialog came must not answer the next case's
// dialog with a name that case never meant (its message box would then wait
// for ever).
QObject *g_pendingAnswers = nullptr;

// The name dialog is modal and opens inside the button's click(), so it cannot be answered after
// press returns. The answer is queued first, as a 10 ms timer that fires inside the dialog's own
// event loop. The timer is parented to g_pendingAnswers, so cleanup deletes it if no dialog ever
// appeared.
void answerNameDialog(const QString &name)
{
    auto *timer = new QTimer(g_pendingAnswers);
    timer->setInterval(10);
    // Each tick scans the top-level widgets for a visible AddTemplate. Ticks before the dialog is
    // shown find nothing and simply wait for the next one.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, name]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dlg = qobject_cast<AddTemplate *>(w);
            // A dialog that exists but is hidden is skipped. settingsFolderOfAnotherIsNeverUsed
            // finds the AddTemplate child through findChild even though it is never shown.
            if (!dlg || !dlg->isVisible())
                continue;
            // The timer stops before the click. Otherwise a later tick would answer the next name
            // dialog with this same name.
            timer->stop();
            // deleteLater rather than delete, because the timer is still running its own timeout
            // slot here.
            timer->deleteLater();
            // A null QString means Cancel. An empty but non-null name is still typed and
            // confirmed, which lets a case test an empty name.
            if (name.isNull()) {
                vtest::child<QPushButton>(dlg, "pushButton_2")->click();
            } else {
                vtest::child<QLineEdit>(dlg, "lineEdit")->setText(name);
                vtest::child<QPushButton>(dlg, "pushButton")->click();
            }
            // Only the first visible dialog found is answered, once.
            return;
        }
    });
    timer->start();
}

// Clicks the named push button. The handler runs synchronously, so any modal dialog it opens must
// already have an answer queued with answerNameDialog.
void press(SetParam &dlg, const char *button)
{
    vtest::child<QPushButton>(&dlg, button)->click();
}
} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

    QObject m_pendingAnswers;   // the name-dialog answers of the running case

private slots:
    // Points the shared answer parent at this object's member before any case can call
    // answerNameDialog.
    void initTestCase()
    {
        g_pendingAnswers = &m_pendingAnswers;
        // Every case reads the file where the program keeps it: with another
        // path they would all fail, some only after a dialog waited for an
        // answer that never comes. Stop here, saying why.
        QVERIFY2(SettingsStore::filePathFor(kModel) == vtest::userIniPath(),
                 qPrintable(QStringLiteral("the program keeps the settings in %1, the tests read %2")
                                .arg(SettingsStore::filePathFor(kModel), vtest::userIniPath())));
        // SANE must start before any case opens the preferences, because they program the device
        // through it. The null second argument means no authorization callback is given, and the
        // returned version is not used.
        SANE_Int version = 0;
        QCOMPARE(sane_init(&version, nullptr), SANE_STATUS_GOOD);
    }

    // Pairs with sane_init in initTestCase, once for the whole run.
    void cleanupTestCase()
    {
        sane_exit();
    }

    // Every case starts with no user settings file, an empty backend script and an empty backend
    // log. firstRunWritesThreeGroups, for one, counts on the file being absent when the
    // preferences open.
    void init()
    {
        vtest::resetUserFiles();
        vtest::writeBackendScript(QString());
        vtest::clearBackendLog();
    }

    // Deletes the queued answers no dialog took, as the comment on g_pendingAnswers explains, and
    // then closes the device so the next case can open it again.
    void cleanup()
    {
        qDeleteAll(m_pendingAnswers.children());
        vtest::closeDevice();
    }

    // ---- the store on its own

    void pathPartsAreMadeHarmless_data()
    {
        // Each row gives a login and a model, and the expected path relative to the /cfg root.
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("relative");
        QTest::newRow("plain") << "clerk" << "VM-4000" << "clerk/VM-4000.ini";
        // Slashes become underscores while the dots inside a longer part stay. The whole result
        // stays a single file name in the login's folder.
        QTest::newRow("model climbing out") << "clerk" << "../../etc/passwd" << "clerk/.._.._etc_passwd.ini";
        // A part made only of dots has every dot replaced, so it can no longer name the current or
        // the parent folder.
        QTest::newRow("login of dots") << ".." << "VM-4000" << "__/VM-4000.ini";
        QTest::newRow("login with a slash") << "a/b" << "M" << "a_b/M.ini";
        QTest::newRow("model of dots") << "clerk" << "." << "clerk/_.ini";
    }

    // The store builds root/login/model.ini from the parts. Both the exact text and the cleaned
    // path are checked, so a part that resolves outside /cfg fails even if its text looks
    // harmless. Worked example: unescaped, "../../etc/passwd" would clean to a path outside /cfg.
    void pathPartsAreMadeHarmless()
    {
        QFETCH(QString, login);
        QFETCH(QString, model);
        QFETCH(QString, relative);
        const QString path = SettingsStore::filePath(QStringLiteral("/cfg"), login, model);
        QCOMPARE(path, QStringLiteral("/cfg/") + relative);
        // cleanPath resolves "." and ".." the way the filesystem would, so this line catches any
        // part still able to climb out of the root.
        QVERIFY(QDir::cleanPath(path).startsWith(QLatin1String("/cfg/")));
    }

    // Its own case with the same check as initTestCase, so a mismatch shows up under a name of its
    // own in the report.
    void pathFollowsLoginAndConfigFolder()
    {
        QCOMPARE(SettingsStore::filePathFor(kModel), vtest::userIniPath());
    }

    // Uses the store without the dialog. Every form key gets the value "<key>-value", which makes
    // it visible on disk whether each key reached both groups.
    void firstRunOfTheStoreAlone()
    {
        const QString path = vtest::env().configDir + QStringLiteral("/u/M.ini");
        SettingsValues form;
        for (const QString &key : SettingsStore::formKeys())
            form.insert(key, key + QStringLiteral("-value"));
        {
            SettingsStore store(path, QStringLiteral("M"));
            // A path with no file yet has no current version. That is what makes the caller run
            // the first-run write.
            QVERIFY(!store.hasCurrentVersion());
            store.writeFirstRun(form);
            QVERIFY(store.commit());
            // After the commit the version stands in the file and the store reports it as current.
            QVERIFY(store.hasCurrentVersion());
        }
        QSettings ini(path, QSettings::IniFormat);
        // Counted here so that adding a form key also means updating this number and the rows of
        // everyKeyRoundTrips.
        QCOMPARE(SettingsStore::formKeys().size(), 29);
        // The version is written only into the factory group, next to the same 29 values that go
        // into the working group.
        QCOMPARE(ini.value("Mdefault/config_version").toString(), QStringLiteral("102"));
        for (const QString &key : SettingsStore::formKeys()) {
            QCOMPARE(ini.value(QStringLiteral("Mdefault/") + key).toString(), key + QStringLiteral("-value"));
            QCOMPARE(ini.value(QStringLiteral("M/") + key).toString(), key + QStringLiteral("-value"));
        }
        QCOMPARE(ini.value("UserTemplates/usertemplate").toString(), QStringLiteral("默认模板"));
        QCOMPARE(ini.value("UserTemplates/usertemplate_index").toString(), QStringLiteral("0"));
    }

    // Every row names something that removeTemplateGroup must refuse. These are the empty name,
    // the groups the store needs, key paths into the working group with either separator, and, for
    // a model containing a slash, the outer group that holds it.
    void reservedAndEmptyNamesAreNeverRemoved_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty name") << "M" << "";
        QTest::newRow("working group") << "M" << "M";
        QTest::newRow("factory group") << "M" << "Mdefault";
        QTest::newRow("template list") << "M" << "UserTemplates";
        QTest::newRow("a key of the working group") << "M" << "M/name_before";
        QTest::newRow("backslash as separator") << "M" << "M\\name_before";
        QTest::newRow("the group holding a model with a slash") << "VM/4000" << "VM";
    }

    // Builds a file holding the first run plus one template "T", then takes a byte snapshot. A
    // refused removal must still commit to identical bytes, which proves the refused call changed
    // nothing in memory either.
    void reservedAndEmptyNamesAreNeverRemoved()
    {
        QFETCH(QString, model);
        QFETCH(QString, name);
        const QString path = vtest::env().configDir + QStringLiteral("/u/M.ini");
        SettingsStore store(path, model);
        SettingsValues form;
        form.insert(QStringLiteral("name_before"), QStringLiteral("X"));
        store.writeFirstRun(form);
        QVERIFY(store.writeGroup(QStringLiteral("T"), form));
        store.appendTemplateName(QStringLiteral("T"));
        QVERIFY(store.commit());
        const QByteArray before = vtest::readFile(path);

        QVERIFY(!store.removeTemplateGroup(name));
        // Each name that removal refuses is also one that isReservedName reports. The two checks
        // agree across all these rows.
        QVERIFY(store.isReservedName(name));
        QVERIFY(store.commit());
        QCOMPARE(vtest::readFile(path), before);

        // An ordinary template goes, and only it.
        QVERIFY(store.removeTemplateGroup(QStringLiteral("T")));
        QVERIFY(store.commit());
        QSettings ini(path, QSettings::IniFormat);
        QVERIFY(!ini.childGroups().contains(QStringLiteral("T")));
        QCOMPARE(ini.value(model + QStringLiteral("/name_before")).toString(), QStringLiteral("X"));
        QCOMPARE(ini.value(model + QStringLiteral("default/config_version")).toString(), QStringLiteral("102"));
        // Removing the group leaves the list as written: removeTemplateGroup only drops the group,
        // and the list changes only through its own write.
        QCOMPARE(ini.value(QStringLiteral("UserTemplates/usertemplate")).toString(), QStringLiteral("默认模板;T"));
    }

    // A hand-edited value with an unquoted comma is split into a list by the
    // settings layer; the store gives back the text as it stands in the file.
    void handEditedCommasReadAsWritten_data()
    {
        // Each row holds the raw file bytes, the group and key to read, and the text the store
        // must give back.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("comma alone") << QByteArray("[G]\nname_before=a,b\n") << "G" << "name_before" << "a,b";
        QTest::newRow("blank after the comma")
            << QByteArray("[G]\nimagepath=/data/scans, 2024\n") << "G" << "imagepath" << "/data/scans, 2024";
        // Blanks around the value and the CR of a CRLF line end are dropped, while the blanks
        // inside the value are kept as typed.
        QTest::newRow("blanks inside kept, around dropped")
            << QByteArray("[G]\nimagepath =  /x ,  y  \r\n") << "G" << "imagepath" << "/x ,  y";
        // When a section header repeats, the last line of the key in that group wins. The value in
        // [H] must not leak into G.
        QTest::newRow("last line of the key counts")
            << QByteArray("[G]\nimagepath=/a, b\n[H]\nimagepath=/h, h\n[G]\nimagepath=/c, d\n") << "G"
            << "imagepath" << "/c, d";
        // The escaped group header and the one written in plain UTF-8 bytes both answer to the
        // same group name given in the row.
        QTest::newRow("escaped template group")
            << QByteArray("[%U6A21%U677F]\nimagepath=/\xe6\x89\xab, 2\n") << QStringLiteral("模板") << "imagepath"
            << QStringLiteral("/扫, 2");
        QTest::newRow("group written in UTF-8 by hand")
            << QByteArray("[\xe6\xa8\xa1\xe6\x9d\xbf]\nimagepath=/s, t\n") << QStringLiteral("模板") << "imagepath"
            << "/s, t";
        // A quoted value is already a single string to the settings layer, and it reads back
        // without its quotes.
        QTest::newRow("quoted: one string already")
            << QByteArray("[G]\nimagepath=\"/q, r\"\n") << "G" << "imagepath" << "/q, r";
        QTest::newRow("comma at the end") << QByteArray("[G]\nname_before=x,\n") << "G" << "name_before" << "x,";
    }

    // Writes the bytes directly, bypassing QSettings, so the file holds exactly the hand-edited
    // form. readText and readGroup must agree on each key.
    void handEditedCommasReadAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QString, text);
        const QString path = vtest::env().configDir + QStringLiteral("/u/M.ini");
        // The folder is made by hand because the test writes the file itself, without any store to
        // prepare the path.
        QVERIFY(QDir().mkpath(vtest::env().configDir + QStringLiteral("/u")));
        QVERIFY(vtest::writeFile(path, file));
        SettingsStore store(path, QStringLiteral("M"));
        QCOMPARE(store.readText(group, key), text);
        QCOMPARE(store.readGroup(group).value(key), text);
    }

    // What the form shows of such a folder, and what the next start reads after OK.
    void handEditedFolderWithACommaReachesTheForm()
    {
        // Writes a file whose version is current, so the preferences only read it and do not
        // rewrite it to defaults first.
        QVERIFY(QDir().mkpath(QFileInfo(vtest::userIniPath()).path()));
        QVERIFY(vtest::writeFile(vtest::userIniPath(), "[VM-4000default]\nconfig_version=102\n"
                                                       "[VM-4000]\nimagepath=/data/scans, 2024\n"));
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "pwd_edit")->text(), QStringLiteral("/data/scans, 2024"));
        // The job settings take the folder from the form as one path, comma and blank included.
        QCOMPARE(dlg->jobSettings().folder, QStringLiteral("/data/scans, 2024"));
        dlg->show();
        // OK writes the form back. A new store opened afterwards must read the same single string,
        // so writing does not split the value at the comma either.
        press(*dlg, "sure");
        QVERIFY(!dlg->isVisible());
        const SettingsStore again(vtest::userIniPath(), kModel);
        QCOMPARE(again.readText(kModel, QStringLiteral("imagepath")), QStringLiteral("/data/scans, 2024"));
    }

    // A file that cannot be written: the commit says so with the system's
    // reason, and the store takes the change back, so that it goes on saying
    // what the file holds. Once the fault is gone the same change is stored.
    // Root writes into any folder whatever its mode: a file where the folder
    // should be stands in for a folder without write permission, and a
    // read-only mount is the real thing where mounts are allowed.
    void failedCommitIsReportedAndTakenBack_data() { vtest::addFileFaultRows(); }

    // Each fault row gives a cause and the errno its commit must report. prepare skips the row
    // when this machine cannot stage that cause, giving the reason.
    void failedCommitIsReportedAndTakenBack()
    {
        QFETCH(QString, cause);
        QFETCH(int, error);
        const QString path = vtest::env().configDir + QStringLiteral("/u/M.ini");
        vtest::FileFault fault(cause, path);
        QString why;
        if (!fault.prepare(&why))
            QSKIP(qPrintable(why));
        // The folder the fault names is made before the baseline is written, so the first commit
        // can succeed.
        QVERIFY(QDir().mkpath(fault.folder()));

        SettingsStore store(path, QStringLiteral("M"));
        const SettingsValues old{ { QStringLiteral("name_before"), QStringLiteral("OLD") } };
        // Baseline: working group and template T both hold OLD, and the list names T. This is
        // written before the fault exists.
        store.writeFirstRun(old);
        QVERIFY(store.writeGroup(QStringLiteral("T"), old));
        store.appendTemplateName(QStringLiteral("T"));
        QVERIFY(store.commit());
        const QByteArray before = vtest::readFile(path);

        // make returns false either with a reason, which skips the row, or without one, which is a
        // real failure.
        if (!fault.make(&why)) {
            if (!why.isEmpty())
                QSKIP(qPrintable(why));
            QFAIL("the fault could not be made");
        }

        // A change of a group, a removal and the list, stored together or not at all.
        const SettingsValues edited{ { QStringLiteral("name_before"), QStringLiteral("NEW") } };
        // The same three edits are applied twice, once against the fault and once after it is
        // gone, because the failed commit discards them from the store.
        const auto change = [&store, &edited]() {
            QVERIFY(store.writeGroup(QStringLiteral("M"), edited));
            QVERIFY(store.removeTemplateGroup(QStringLiteral("T")));
            store.writeTemplateList({ QStringLiteral("Default setting") }, 0);
        };
        change();
        QString reason;
        QVERIFY(!store.commit(&reason));
        // The reason is the system's text for the row's errno, exactly as strerror gives it in the
        // current locale.
        QCOMPARE(reason, QString::fromLocal8Bit(std::strerror(error)));
        // After the failed commit, reads return the baseline for both groups and for the list. The
        // store does not keep reporting the edits the disk refused.
        QCOMPARE(store.readText(QStringLiteral("M"), QStringLiteral("name_before")), QStringLiteral("OLD"));
        QCOMPARE(store.readText(QStringLiteral("T"), QStringLiteral("name_before")), QStringLiteral("OLD"));
        QCOMPARE(store.storedTemplateNames(), QStringList{ QStringLiteral("T") });

        // The fault goes: nothing was written meanwhile, and the change is stored now.
        if (cause != QLatin1String("folder at the file"))
            QCOMPARE(fault.fileBytes(), before);
        // Once the fault is removed, the edits are made again, because the failed commit took them
        // back.
        QVERIFY(fault.takeAway());
        change();
        QVERIFY(store.commit());
        QCOMPARE(vtest::settingOnDisk(path, QStringLiteral("M"), QStringLiteral("name_before")), QStringLiteral("NEW"));
        // The removed template group reads as a null string on disk.
        QCOMPARE(vtest::settingOnDisk(path, QStringLiteral("T"), QStringLiteral("name_before")), QString());
        QCOMPARE(vtest::settingOnDisk(path, QStringLiteral("UserTemplates"), QStringLiteral("usertemplate")),
                 QStringLiteral("Default setting"));
    }

    // The configuration folder is shared by every user of the machine: only a
    // real folder of the user's own is a settings folder. A missing one is
    // made for the user alone.
    void ownFolderCheck_data()
    {
        // Each row names a kind of folder, whether the check accepts it, and the exact problem
        // text, which is empty when the folder is accepted.
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing: made") << "missing" << true << "";
        QTest::newRow("the user's own") << "own" << true << "";
        QTest::newRow("a link to a folder") << "link" << false << QStringLiteral("它是一个链接，不是当前用户自己的文件夹");
        QTest::newRow("a dangling link") << "dangling" << false << QStringLiteral("它是一个链接，不是当前用户自己的文件夹");
        QTest::newRow("another user's folder") << "other's" << false << QStringLiteral("它属于另一个用户（uid 65534）");
        QTest::newRow("a file") << "file" << false << QStringLiteral("它不是文件夹");
        // The parent folder is missing too, and the check creates only the last level, so creation
        // fails with the system's text for ENOENT.
        QTest::newRow("no folder above it") << "no parent" << false
                                            << QStringLiteral("无法创建文件夹（%1）")
                                                   .arg(QString::fromLocal8Bit(std::strerror(ENOENT)));
    }

    // A folder named "clerk" is staged under the config root in the state the row names. The
    // separate "elsewhere" folder is the target of the links.
    void ownFolderCheck()
    {
        QFETCH(QString, what);
        QFETCH(bool, usable);
        QFETCH(QString, problem);
        const QString root = vtest::env().configDir;
        const QString elsewhere = vtest::env().root + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QString folder = root + QStringLiteral("/clerk");
        if (what == QLatin1String("own")) {
            QVERIFY(QDir().mkpath(folder));
        } else if (what == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, folder));
        } else if (what == QLatin1String("dangling")) {
            // A link whose target does not exist is refused just the same. The check looks at the
            // link itself, not at what it points to.
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/not-there"), folder));
        } else if (what == QLatin1String("other's")) {
            // chown to another uid needs root, so the row is skipped otherwise.
            if (::geteuid() != 0)
                QSKIP("making a folder another user's takes root");
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        } else if (what == QLatin1String("file")) {
            QVERIFY(vtest::writeFile(folder, "not a folder"));
        } else if (what == QLatin1String("no parent")) {
            // Nothing is made for this row. The parent "missing" does not exist either.
            folder = root + QStringLiteral("/missing/clerk");
        }

        const OwnFolderCheck check = ensureOwnFolder(folder);
        QCOMPARE(check.usable, usable);
        QCOMPARE(check.problem, problem);
        QCOMPARE(check.created, what == QLatin1String("missing"));
        if (what == QLatin1String("missing")) {
            // lstat rather than stat, so a link at that path would be seen as a link and would
            // fail S_ISDIR.
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            // The mask 07777 keeps the setuid, setgid and sticky bits along with the permissions,
            // so the folder must be exactly 0700 with none of them set.
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            QCOMPARE(st.st_uid, ::geteuid());
        }
        // Nothing is ever made through a link.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A folder of the user's own that others may write into is no better
    // than one of theirs: anyone could put settings there. Others reading it
    // is no harm. The folder is refused as it is, its mode left alone.
    void ownFolderOthersMayWrite_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("problem");
        // Accepted rows have neither the group-write bit (020) nor the other-write bit (002) set.
        // Worked example: 0755 has group digit 5, so no 2 bit, and passes. 0720 has group digit 2,
        // so it is refused.
        QTest::newRow("0700: the user's alone") << 0700 << "";
        QTest::newRow("0755: others read") << 0755 << "";
        // The check is only about others. A folder the user cannot write into still passes here.
        QTest::newRow("0500: not even the user writes") << 0500 << "";
        QTest::newRow("0770: the group writes") << 0770 << QStringLiteral("其他用户可以写入它（权限 0770）");
        QTest::newRow("0720: the group writes only") << 0720 << QStringLiteral("其他用户可以写入它（权限 0720）");
        QTest::newRow("0702: others write only") << 0702 << QStringLiteral("其他用户可以写入它（权限 0702）");
        QTest::newRow("0777") << 0777 << QStringLiteral("其他用户可以写入它（权限 0777）");
        // The problem text prints the mode as four octal digits, so the sticky bit shows as
        // "1777".
        QTest::newRow("1777: sticky, others still add files") << 01777
                                                               << QStringLiteral("其他用户可以写入它（权限 1777）");
    }

    // The folder exists before the check, so created must stay false. Reading the mode back
    // afterwards, sticky bit included, shows the check never changed it.
    void ownFolderOthersMayWrite()
    {
        QFETCH(int, mode);
        QFETCH(QString, problem);
        const QString folder = vtest::env().configDir + QStringLiteral("/clerk");
        const QByteArray path = QFile::encodeName(folder);
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);

        const OwnFolderCheck check = ensureOwnFolder(folder);
        QCOMPARE(check.usable, problem.isEmpty());
        QCOMPARE(check.problem, problem);
        QVERIFY(!check.created);
        struct stat st {};
        QCOMPARE(::lstat(path.constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), mode);
    }

    // A settings folder someone else made for this user (or the user's own
    // that others may write into), holding a file that sends the scans to a
    // folder of theirs: the preferences say so and use
    // neither the folder nor the file for the whole run. The scanner is
    // programmed from the form's own values, OK still applies the form, and
    // nothing is written there.
    void settingsFolderOfAnotherIsNeverUsed_data()
    {
        // Each row names how the settings folder is made unusable, and the problem text the error
        // box must quote.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("problem");
        QTest::newRow("a link to a folder with settings")
            << "link" << QStringLiteral("它是一个链接，不是当前用户自己的文件夹");
        QTest::newRow("another user's folder with settings") << "other's" << QStringLiteral("它属于另一个用户（uid 65534）");
        QTest::newRow("the user's own folder that others may write, with settings")
            << "writable" << QStringLiteral("其他用户可以写入它（权限 0777）");
    }

    void settingsFolderOfAnotherIsNeverUsed()
    {
        QFETCH(QString, what);
        QFETCH(QString, problem);
        // The folder the program would use for its settings file.
        const QString folder = QFileInfo(vtest::userIniPath()).path();
        const QString planted = vtest::env().root + QStringLiteral("/planted");
        // For the link row the settings are planted in a separate folder and the settings folder
        // becomes a link to it. For the other rows they are planted in the settings folder itself.
        const QString plantedFolder = what == QLatin1String("link") ? planted : folder;
        QVERIFY(QDir().mkpath(plantedFolder));
        // The planted file holds a current version, so it would be read as it stands if the folder
        // were used. Its folder and prefix differ from the defaults, so any use of it would show
        // in the form.
        const QByteArray plantedIni = "[VM-4000default]\nconfig_version=102\n"
                                      "[VM-4000]\nimagepath=/srv/collected\nname_before=TAKEN\n";
        QVERIFY(vtest::writeFile(plantedFolder + QStringLiteral("/VM-4000.ini"), plantedIni));
        if (what == QLatin1String("link")) {
            QVERIFY(QFile::link(planted, folder));
        } else if (what == QLatin1String("writable")) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        } else {
            if (::geteuid() != 0)
                QSKIP("making a folder another user's takes root");
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }
        // Hidden entries count too, so a temporary or hidden file written beside the planted one
        // would also show up as a change.
        const auto plantedEntries = [plantedFolder]() {
            return QDir(plantedFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        const QStringList entriesBefore = plantedEntries();

        vtest::ModalBoxRecorder boxes;
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        // Exactly one box, with an error title and a text that quotes the folder and the problem.
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("错误"));
        QCOMPARE(boxes.boxes().at(0).text,
                 QStringLiteral("设置文件夹 %1 不能使用：%2。\n本次运行不读取也不保存设置，扫描使用默认设置。")
                     .arg(folder, problem));
        // No store exists for this run. The form falls back to the built-in defaults: the folder
        // under the home directory and the prefix IMAGE, not the planted values.
        QVERIFY(!dlg->settingsStore());
        const QString ownDefault = vtest::env().home + QStringLiteral("/velmora-scan-image/");
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "pwd_edit")->text(), ownDefault);
        QCOMPARE(dlg->jobSettings().folder, ownDefault);
        QCOMPARE(dlg->jobSettings().naming.prefix, QStringLiteral("IMAGE"));
        // The device is still programmed from the form's default values.
        QVERIFY(vtest::backendSetLines().contains(QStringLiteral("set paper-size A4")));

        // OK applies the form for this run without storing it anywhere.
        dlg->show();
        vtest::child<QSlider>(dlg.get(), "brightness")->setValue(21);
        // The log is cleared so the line checked below can only come from OK.
        vtest::clearBackendLog();
        press(*dlg, "sure");
        QVERIFY(!dlg->isVisible());
        // OK sends the form's brightness to the device even though there is nowhere to store it.
        QVERIFY(vtest::backendSetLines().contains(QStringLiteral("set brightness 21")));
        // Template commands have nowhere to store: no name is even asked for.
        auto *nameDialog = dlg->findChild<AddTemplate *>();
        QVERIFY(nameDialog);
        press(*dlg, "template_add");
        QVERIFY(!nameDialog->isVisible());
        // The dialog is destroyed before the planted folder is checked, so anything written on
        // teardown would also show.
        dlg.reset();

        // Still one box: neither OK nor the template command nor teardown raised another.
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(vtest::readFile(plantedFolder + QStringLiteral("/VM-4000.ini")), plantedIni);
        QCOMPARE(plantedEntries(), entriesBefore);
    }

    // writeGroup refuses an empty group name. The commit that follows still succeeds, and the file
    // holds no key at all.
    void emptyGroupIsNeverWritten()
    {
        const QString path = vtest::env().configDir + QStringLiteral("/u/M.ini");
        SettingsStore store(path, QStringLiteral("M"));
        QVERIFY(!store.writeGroup(QString(), SettingsValues{ { QStringLiteral("IP"), QStringLiteral("1.2.3.4") } }));
        QVERIFY(store.commit());
        QSettings ini(path, QSettings::IniFormat);
        QVERIFY(ini.allKeys().isEmpty());
    }

    void clashPositions_data()
    {
        // Each row gives a name and its expected position in the fixed list {"Default setting",
        // "A", "B"}. Positions count from 1, and 0 means no clash.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("position");
        QTest::newRow("listed third") << "B" << 3;
        QTest::newRow("first entry") << "Default setting" << 1;
        // The name stored as the first element is not what the list shows, so it does not clash
        // here. reservedNames covers it instead.
        QTest::newRow("stored element 0 is no entry") << QStringLiteral("默认模板") << 0;
        // The comparison is exact. Case and surrounding blanks count, and trimming is left to the
        // callers, as addRefusesTakenNames shows with " B ".
        QTest::newRow("case differs") << "b" << 0;
        QTest::newRow("not trimmed") << " B" << 0;
        // Only the listed texts are compared. The model's name is caught by isReservedName
        // instead.
        QTest::newRow("the model is not listed") << "M" << 0;
    }

    void clashPositions()
    {
        QFETCH(QString, name);
        QFETCH(int, position);
        QCOMPARE(SettingsStore::clashPosition({ "Default setting", "A", "B" }, name), position);
    }

    void reservedNames_data()
    {
        // Each row gives a candidate template name and whether isReservedName must report it.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reserved");
        QTest::newRow("the model") << "M" << true;
        QTest::newRow("the factory group") << "Mdefault" << true;
        QTest::newRow("the list's group") << "UserTemplates" << true;
        QTest::newRow("the first run's name of the working set") << QStringLiteral("默认模板") << true;
        QTest::newRow("empty") << "" << true;
        // Any name containing a slash is refused, because the settings layer would read it as a
        // path of nested groups.
        QTest::newRow("a path of groups") << "a/b" << true;
        QTest::newRow("an ordinary name") << "A" << false;
        // Reserved names match with case, so "m" stays free for model "M".
        QTest::newRow("the model in other case") << "m" << false;
    }

    // Constructing a store is enough here. The check runs against its model without any file.
    void reservedNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, reserved);
        SettingsStore store(vtest::env().configDir + QStringLiteral("/u/M.ini"), QStringLiteral("M"));
        QCOMPARE(store.isReservedName(name), reserved);
    }

    // ---- the store behind the preferences

    void firstRunWritesThreeGroups()
    {
        // With no file present, opening the preferences runs the first run: the working group, the
        // factory group and the template list, and nothing else.
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        QCOMPARE(storedGroups(), (QStringList{ "UserTemplates", kModel, kFactory }));

        // The defaults the first run stores, all read back as text. The folder is the home
        // directory plus a fixed subfolder, as settingsFolderOfAnotherIsNeverUsed also expects.
        const QMap<QString, QString> expected = {
            { "mode", "0" },            // 彩色, first of the device's modes
            { "connect_mode", "0" },
            { "source", "0" },          // 自动
            { "resolution", "1" },
            { "name_before", "IMAGE" },
            { "image_date", "1" },
            { "dateformat", "0" },
            { "image_time", "0" },
            { "image_number", "1" },
            { "image_number_2", "0" },
            { "image_num_length", "3" },
            { "image_cover", "0" },
            { "imagepath", vtest::env().home + "/velmora-scan-image/" },
            { "IP", "" },
            { "filetype", "0" },
            { "imagequality", "3" },
            { "paper_size", "3" },
            { "tl_x", "0" },
            { "tl_y", "0" },
            { "br_x", "210" },
            { "br_y", "297" },
            { "brightness", "0" },
            { "contrast", "0" },
            { "gamma", "100" },
            { "rotate", "0" },
            { "imprevention", "0" },
            { "background_processing", "0" },
            { "background_processing_sensitivity", "0" },
            { "background_processing_setting", "0" },
        };
        QCOMPARE(storedGroup(kModel), expected);
        // The factory group equals the working group plus config_version.
        QMap<QString, QString> factory = expected;
        factory.insert(QStringLiteral("config_version"), QStringLiteral("102"));
        QCOMPARE(storedGroup(kFactory), factory);
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("默认模板"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QStringLiteral("0"));

        // The combo box shows "Default setting" for the list's single stored element, so the shown
        // text and the stored text differ.
        QCOMPARE(entries(*dlg), QStringList{ "Default setting" });
        QCOMPARE(dlg->currentSettingGroup(), kModel);
        QVERIFY(setLineCount() > 0);   // the device was programmed
    }

    void otherVersionRewritesFactoryAndWorkingOnly_data()
    {
        // Each row gives a config_version that is not the current one. The empty row leaves the
        // key out altogether.
        QTest::addColumn<QString>("version");
        QTest::newRow("older version") << "101";
        QTest::newRow("no version") << "";
        QTest::newRow("not a number") << "1o2";
    }

    // A version other than the current one rewrites only the factory and working groups with
    // defaults. Template A and the list, index included, stay as they were. So the form opens on
    // A.
    void otherVersionRewritesFactoryAndWorkingOnly()
    {
        QFETCH(QString, version);
        Pairs pairs = {
            { "VM-4000default/name_before", "OLD" },
            { "VM-4000/name_before", "OLD" },
            { "VM-4000/brightness", "40" },
            { "A/name_before", "FROMA" },
            { "A/rotate", "2" },
            { "UserTemplates/usertemplate", "默认模板;A" },
            { "UserTemplates/usertemplate_index", "1" },
        };
        // An empty row adds no key, which tests a missing version rather than an empty one.
        if (!version.isEmpty())
            pairs.append({ "VM-4000default/config_version", version });
        vtest::writeIni(pairs);

        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        // Worked example: OLD in both groups becomes IMAGE, and brightness 40 becomes 0. A keeps
        // FROMA, and the list keeps index 1.
        QCOMPARE(vtest::storedSetting(kFactory, "config_version"), QStringLiteral("102"));
        QCOMPARE(vtest::storedSetting(kFactory, "name_before"), QStringLiteral("IMAGE"));
        QCOMPARE(vtest::storedSetting(kModel, "name_before"), QStringLiteral("IMAGE"));
        QCOMPARE(vtest::storedSetting(kModel, "brightness"), QStringLiteral("0"));
        QCOMPARE(vtest::storedSetting("A", "name_before"), QStringLiteral("FROMA"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("默认模板;A"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QStringLiteral("1"));

        QCOMPARE(entries(*dlg), (QStringList{ "Default setting", "A" }));
        // Index 1 from the file selects A, so the form shows A's prefix and its rotation 2.
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "usertemplate")->currentIndex(), 1);
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "name_before")->text(), QStringLiteral("FROMA"));
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "rotate")->currentIndex(), 2);
    }

    void currentVersionIsOnlyRead()
    {
        // Current version, so opening must leave the file byte for byte unchanged.
        vtest::writeIni({ { "VM-4000default/config_version", "102" },
                   { "VM-4000default/name_before", "FACTORY" },
                   { "VM-4000/name_before", "KEEP" },
                   { "UserTemplates/usertemplate", "默认模板" },
                   { "UserTemplates/usertemplate_index", "0" } });
        const QByteArray before = vtest::readFile(vtest::userIniPath());
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "name_before")->text(), QStringLiteral("KEEP"));
        QCOMPARE(vtest::readFile(vtest::userIniPath()), before);

        // Restore defaults shows the factory group; Cancel puts the current one back
        // and nothing is written.
        dlg->show();
        // Restore defaults fills the form from the factory group without writing anything. Cancel
        // reloads the working group.
        press(*dlg, "default_setting");
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "name_before")->text(), QStringLiteral("FACTORY"));
        press(*dlg, "cancel");
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "name_before")->text(), QStringLiteral("KEEP"));
        QCOMPARE(vtest::readFile(vtest::userIniPath()), before);
    }

    void loadingRules_data()
    {
        // Before each load the form holds: rotate 2, brightness 33, paper size 1
        // (business card), file type 1, folder "/before", no address, USB.
        QTest::addColumn<Pairs>("group");
        // Each row gives the keys of group G, the widget to read after loading, and the value that
        // widget must then show.
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QVariant>("expected");
        const QString home = vtest::env().home;
        // Area values keep their decimals: 215.9 loads as 215.9, not rounded.
        QTest::newRow("area with one decimal")
            << Pairs{ { "paper_size", "0" }, { "br_x", "215.9" } } << "br_x" << QVariant(215.9);
        QTest::newRow("whole area value") << Pairs{ { "paper_size", "0" }, { "br_x", "210" } } << "br_x"
                                          << QVariant(210.0);
        // The stored area wins over the chosen preset's own size, because it is applied after the
        // preset.
        QTest::newRow("stored area applies after the preset")
            << Pairs{ { "paper_size", "3" }, { "br_y", "250.5" } } << "br_y" << QVariant(250.5);
        // Only a leading HOME is replaced with the home folder. The HOME at the end of the same
        // value stays as it is.
        QTest::newRow("HOME at the start is the home folder")
            << Pairs{ { "imagepath", "HOME/scans/HOME" } } << "pwd_edit" << QVariant(home + "/scans/HOME");
        QTest::newRow("HOME elsewhere stays")
            << Pairs{ { "imagepath", "/data/HOME/x" } } << "pwd_edit" << QVariant("/data/HOME/x");
        // Missing keys are handled key by key. A missing rotation resets to 0, while a missing
        // brightness keeps the slider's 33.
        QTest::newRow("missing rotation is none") << Pairs{ { "name_before", "N" } } << "rotate" << QVariant(0);
        QTest::newRow("missing brightness leaves the slider")
            << Pairs{ { "name_before", "N" } } << "brightness" << QVariant(33);
        // An empty folder leaves both the folder and the address as they were, even though the
        // group has an address.
        QTest::newRow("empty folder leaves the folder")
            << Pairs{ { "imagepath", "" }, { "IP", "1.2.3.4" } } << "pwd_edit" << QVariant("/before");
        QTest::newRow("empty folder leaves the address")
            << Pairs{ { "imagepath", "" }, { "IP", "1.2.3.4" } } << "printerAddressLineEdit" << QVariant("");
        QTest::newRow("address travels with the folder")
            << Pairs{ { "imagepath", "/f" }, { "IP", "1.2.3.4" } } << "printerAddressLineEdit"
            << QVariant("1.2.3.4");
        // Indexes outside a list are ignored, and the pre-set choice stays. Worked example:
        // paper_size 12 and -1 both leave index 1.
        QTest::newRow("paper size past the table ignored")
            << Pairs{ { "paper_size", "12" } } << "paper_size" << QVariant(1);
        QTest::newRow("negative paper size ignored") << Pairs{ { "paper_size", "-1" } } << "paper_size"
                                                     << QVariant(1);
        QTest::newRow("file type past the list ignored") << Pairs{ { "filetype", "9" } } << "filetype"
                                                         << QVariant(1);
        QTest::newRow("rotation past the list ignored") << Pairs{ { "rotate", "4" } } << "rotate" << QVariant(2);
        // The device's lists may have stood without a selection; the others never do.
        QTest::newRow("resolution stored without a selection")
            << Pairs{ { "resolution", "-1" } } << "resolution_gengel_slide" << QVariant(-1);
        QTest::newRow("resolution past the list ignored")
            << Pairs{ { "resolution", "6" } } << "resolution_gengel_slide" << QVariant(1);
        // Text that does not parse as a number loads as 0, so "pdf" selects the first file type.
        QTest::newRow("text that is no number applies as 0")
            << Pairs{ { "filetype", "pdf" } } << "filetype" << QVariant(0);
        QTest::newRow("network mode enables the address")
            << Pairs{ { "connect_mode", "1" }, { "imagepath", "/f" }, { "IP", "10.0.0.8" } }
            << "printerAddressLineEdit.enabled" << QVariant(true);
        QTest::newRow("network mode checks its button")
            << Pairs{ { "connect_mode", "1" } } << "IP_set" << QVariant(true);
        QTest::newRow("checked box") << Pairs{ { "image_cover", "1" } } << "image_cover" << QVariant(true);
        // A stored prefix passes OK's check or gives way to the default.
        QTest::newRow("prefix climbing out of the folder")
            << Pairs{ { "name_before", "../a/b" } } << "name_before" << QVariant("IMAGE");
        QTest::newRow("prefix with a refused character")
            << Pairs{ { "name_before", "a%b" } } << "name_before" << QVariant("IMAGE");
        QTest::newRow("sound prefix") << Pairs{ { "name_before", "扫描-1" } } << "name_before" << QVariant("扫描-1");
    }

    // The group's keys are written under G, so the load reads a group that is neither the working
    // nor the factory group.
    void loadingRules()
    {
        QFETCH(Pairs, group);
        QFETCH(QString, widget);
        QFETCH(QVariant, expected);

        Pairs prefixed;
        for (const auto &p : group)
            prefixed.append({ QStringLiteral("G/") + p.first, p.second });
        vtest::writeIni(prefixed);

        SetParam dlg;
        dlg.opendevice(kDeviceName, kModel);   // no device open: only the store
        // The pre-load state is set after opendevice, which leaves the form at its own values, so
        // each row starts from the same known state.
        vtest::child<QComboBox>(&dlg, "rotate")->setCurrentIndex(2);
        vtest::child<QSlider>(&dlg, "brightness")->setValue(33);
        vtest::child<QComboBox>(&dlg, "paper_size")->setCurrentIndex(1);
        vtest::child<QComboBox>(&dlg, "filetype")->setCurrentIndex(1);
        vtest::child<QLineEdit>(&dlg, "pwd_edit")->setText(QStringLiteral("/before"));
        vtest::child<QLineEdit>(&dlg, "printerAddressLineEdit")->clear();
        vtest::child<QRadioButton>(&dlg, "USB_set")->setChecked(true);

        // Loads G into the form directly, with no dialog and no device involved.
        dlg.loadConfig(QStringLiteral("G"));

        // The pseudo-name ending in ".enabled" reads whether the address field is enabled.
        // Otherwise the widget's type decides what to read: index, number, text or check state.
        QVariant actual;
        if (widget == QLatin1String("printerAddressLineEdit.enabled"))
            actual = vtest::child<QLineEdit>(&dlg, "printerAddressLineEdit")->isEnabled();
        else if (auto *box = dlg.findChild<QComboBox *>(widget))
            actual = box->currentIndex();
        else if (auto *spin = dlg.findChild<QDoubleSpinBox *>(widget))
            actual = spin->value();
        else if (auto *slider = dlg.findChild<QSlider *>(widget))
            actual = slider->value();
        else if (auto *edit = dlg.findChild<QLineEdit *>(widget))
            actual = edit->text();
        else if (auto *button = dlg.findChild<QAbstractButton *>(widget))
            actual = button->isChecked();
        QCOMPARE(actual, expected);
    }

    // Every form key, from the widget to the file and back. Each widget gets a
    // value its defaults do not have; a key without a row here fails the test,
    // so a new key cannot miss a direction.
    void everyKeyRoundTrips()
    {
        // One row per form key: its key, the widget that shows it, the value to set, and the text
        // expected in the file.
        struct Row {
            const char *key;
            const char *widget;
            QVariant value;
            QString stored;
        };
        const QString folder = vtest::env().home + QStringLiteral("/round-trip");
        // Every value differs from the default. br_y 280.0 is stored as "280", so whole numbers
        // lose their decimal point.
        const QList<Row> rows = {
            { "mode", "mode", 2, "2" },
            { "connect_mode", "IP_set", true, "1" },
            { "source", "source", 3, "3" },
            { "resolution", "resolution_gengel_slide", 4, "4" },
            { "name_before", "name_before", QStringLiteral("RT"), "RT" },
            { "image_date", "image_date", false, "0" },
            { "dateformat", "dateformat", 3, "3" },
            { "image_time", "image_time", true, "1" },
            { "image_number", "image_number", false, "0" },
            { "image_number_2", "image_number_2", true, "1" },
            { "image_num_length", "image_num_length", 6, "6" },
            { "image_cover", "image_cover", true, "1" },
            { "imagepath", "pwd_edit", folder, folder },
            { "IP", "printerAddressLineEdit", QStringLiteral("10.0.0.42"), "10.0.0.42" },
            { "filetype", "filetype", 2, "2" },
            { "imagequality", "image_quality_set", 1, "1" },
            { "paper_size", "paper_size", 0, "0" },
            { "tl_x", "tl_x", 1.5, "1.5" },
            { "tl_y", "tl_y", 2.5, "2.5" },
            { "br_x", "br_x", 200.5, "200.5" },
            { "br_y", "br_y", 280.0, "280" },
            { "brightness", "brightness", -40, "-40" },
            { "contrast", "contrast", 25, "25" },
            { "gamma", "gamma_set", 150, "150" },
            { "rotate", "rotate", 3, "3" },
            { "imprevention", "imprevention", true, "1" },
            { "background_processing", "background_processing", 1, "1" },
            { "background_processing_sensitivity", "background_processing_sensitivity", 2, "2" },
            { "background_processing_setting", "background_processing_setting", 1, "1" },
        };
        // Compared as lists, so the rows must also follow formKeys' order. A new key, or one
        // reordered, fails here.
        QStringList covered;
        for (const Row &r : rows)
            covered << QString::fromLatin1(r.key);
        QCOMPARE(covered, SettingsStore::formKeys());

        // Network mode with a new address installs the backend file on OK.
        QVERIFY(vtest::writeFile(vtest::env().configDir + QStringLiteral("/velmora_mfp.conf"), "tcp RDX-40xx 9102\n"));
        // Points the variable at /bin/true, which does nothing and exits with success, so OK's
        // install step can complete within the test.
        qputenv("VELMORA_PRIVILEGED_COPY", "/bin/true");
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        // Sets each widget by its type. QAbstractSlider covers QSlider and QScrollBar.
        // QAbstractButton covers the radio buttons and check boxes.
        auto set = [&dlg](const char *name, const QVariant &value) {
            QWidget *w = vtest::child<QWidget>(dlg.get(), QString::fromLatin1(name));
            if (auto *box = qobject_cast<QComboBox *>(w))
                box->setCurrentIndex(value.toInt());
            else if (auto *button = qobject_cast<QAbstractButton *>(w))
                button->setChecked(value.toBool());
            else if (auto *edit = qobject_cast<QLineEdit *>(w))
                edit->setText(value.toString());
            else if (auto *spin = qobject_cast<QDoubleSpinBox *>(w))
                spin->setValue(value.toDouble());
            else if (auto *slider = qobject_cast<QAbstractSlider *>(w))
                slider->setValue(value.toInt());
        };
        // Reads each widget the same way set wrote it. Any other widget type gives an invalid
        // QVariant, which equals no row's value.
        auto get = [&dlg](const char *name) -> QVariant {
            QWidget *w = vtest::child<QWidget>(dlg.get(), QString::fromLatin1(name));
            if (auto *box = qobject_cast<QComboBox *>(w))
                return box->currentIndex();
            if (auto *button = qobject_cast<QAbstractButton *>(w))
                return button->isChecked();
            if (auto *edit = qobject_cast<QLineEdit *>(w))
                return edit->text();
            if (auto *spin = qobject_cast<QDoubleSpinBox *>(w))
                return spin->value();
            if (auto *slider = qobject_cast<QAbstractSlider *>(w))
                return slider->value();
            return QVariant();
        };
        dlg->show();
        for (const Row &r : rows)
            set(r.widget, r.value);
        vtest::ModalBoxRecorder boxes;
        press(*dlg, "sure");
        // The changed address brings exactly one box with a restart message.
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("请重启扫描软件"));
        // Waits until no modal widget is left before the file is read.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Every key reaches the working group with its exact stored text. A failure names the key.
        for (const Row &r : rows)
            QVERIFY2(vtest::storedSetting(kModel, QString::fromLatin1(r.key)) == r.stored, r.key);

        // The factory set puts every widget elsewhere; the working set brings
        // each value back.
        press(*dlg, "default_setting");
        for (const Row &r : rows)
            QVERIFY2(get(r.widget) != r.value, r.key);
        // Reloading the working group must bring every value back, key by key.
        dlg->loadConfig(kModel);
        for (const Row &r : rows)
            QVERIFY2(get(r.widget) == r.value, r.key);
        qunsetenv("VELMORA_PRIVILEGED_COPY");
    }

    void templateListFromTheFile_data()
    {
        // Each row gives the stored index, or a null string when the key is absent, then the
        // entries listed, the selected position and the prefix the form must show.
        QTest::addColumn<QString>("index");   // null: absent
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("third entry selected")
            << "2" << QStringList{ "Default setting", "A", "B" } << 2 << "FROMB";
        // Without an index the list's other names are not shown, only the first entry, and the
        // working set loads.
        QTest::newRow("no index: no templates") << QString() << QStringList{ "Default setting" } << 0 << "WORK";
        // An index past the end keeps all entries but selects the working set.
        QTest::newRow("index past the end: the working set")
            << "7" << QStringList{ "Default setting", "A", "B" } << 0 << "WORK";
    }

    void templateListFromTheFile()
    {
        QFETCH(QString, index);
        QFETCH(QStringList, listed);
        QFETCH(int, selected);
        QFETCH(QString, prefix);
        // The list names the first element, A and B, each of which has its own prefix. WORK marks
        // the working group.
        Pairs pairs = { { "VM-4000default/config_version", "102" },
                        { "VM-4000/name_before", "WORK" },
                        { "A/name_before", "FROMA" },
                        { "B/name_before", "FROMB" },
                        { "UserTemplates/usertemplate", "默认模板;A;B" } };
        if (!index.isNull())
            pairs.append({ "UserTemplates/usertemplate_index", index });
        vtest::writeIni(pairs);
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        QCOMPARE(entries(*dlg), listed);
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "usertemplate")->currentIndex(), selected);
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "name_before")->text(), prefix);
    }

    // One session through add, switch, rename, refused rename, remove, no-ops, reset and restart.
    // Each step checks the file as well as the form.
    void templateLifecycle()
    {
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        dlg->show();
        vtest::ModalBoxRecorder boxes;
        auto *list = vtest::child<QComboBox>(dlg.get(), "usertemplate");
        auto *prefix = vtest::child<QLineEdit>(dlg.get(), "name_before");

        // Add A and B: each group holds the form as it stood; the selection stays.
        prefix->setText(QStringLiteral("PA"));
        // The answer is queued before the click because the dialog opens inside it. Each new group
        // holds the prefix as it stood at that moment.
        answerNameDialog(QStringLiteral("A"));
        press(*dlg, "template_add");
        prefix->setText(QStringLiteral("PB"));
        answerNameDialog(QStringLiteral("B"));
        press(*dlg, "template_add");
        QCOMPARE(entries(*dlg), (QStringList{ "Default setting", "A", "B" }));
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(vtest::storedSetting("A", "name_before"), QStringLiteral("PA"));
        QCOMPARE(vtest::storedSetting("B", "name_before"), QStringLiteral("PB"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("默认模板;A;B"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QStringLiteral("0"));
        // Adding leaves the working group and the selection untouched.
        QCOMPARE(vtest::storedSetting(kModel, "name_before"), QStringLiteral("IMAGE"));
        QVERIFY(vtest::child<QPushButton>(dlg.get(), "template_remove")->isEnabled());
        QVERIFY(vtest::child<QPushButton>(dlg.get(), "template_rename")->isEnabled());

        // Switching to A loads it, stores the position and programs the device.
        vtest::clearBackendLog();
        // Changing the combo alone loads A and writes index 1.
        list->setCurrentIndex(1);
        QCOMPARE(prefix->text(), QStringLiteral("PA"));
        QCOMPARE(dlg->currentSettingGroup(), QStringLiteral("A"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QStringLiteral("1"));
        QVERIFY(setLineCount() > 0);

        // Renaming A to Z is no switch: nothing is loaded or programmed.
        vtest::clearBackendLog();
        prefix->setText(QStringLiteral("PZ"));
        // Rename stores the form as it stands under the new name, here "PZ". It does not load or
        // program anything.
        answerNameDialog(QStringLiteral("Z"));
        press(*dlg, "template_rename");
        QCOMPARE(setLineCount(), 0);
        QCOMPARE(entries(*dlg), (QStringList{ "Default setting", "Z", "B" }));
        QCOMPARE(vtest::storedSetting("Z", "name_before"), QStringLiteral("PZ"));
        QVERIFY(!storedGroups().contains(QStringLiteral("A")));
        // Rename rewrites the list's first element as "Default setting". Add keeps it as stored,
        // as addRefusesTakenNames shows.
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("Default setting;Z;B"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QStringLiteral("1"));
        QCOMPARE(dlg->currentSettingGroup(), QStringLiteral("Z"));
        prefix->setText(QStringLiteral("edited"));
        press(*dlg, "cancel");
        QCOMPARE(prefix->text(), QStringLiteral("PZ"));   // Cancel reloads the renamed group
        // Cancel hid the dialog, so it is shown again for the next steps.
        dlg->show();

        // Confirming the unchanged name is refused with its own position.
        answerNameDialog(QStringLiteral("Z"));
        // Confirming the selected template's own name counts as a clash at position 2.
        press(*dlg, "template_rename");
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("提示"));
        QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("和第2个模板重名，请重新设置"));

        // Removing the selected Z: back to the working set.
        press(*dlg, "template_remove");
        // Removing the selected template selects the working set again and loads it, so the prefix
        // goes back to IMAGE.
        QCOMPARE(entries(*dlg), (QStringList{ "Default setting", "B" }));
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(prefix->text(), QStringLiteral("IMAGE"));
        QVERIFY(!storedGroups().contains(QStringLiteral("Z")));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("Default setting;B"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QStringLiteral("0"));

        // Remove and rename do nothing on the first entry.
        const QByteArray beforeNoop = vtest::readFile(vtest::userIniPath());
        // No name is queued before these two clicks. On the first entry neither command changes
        // the file.
        press(*dlg, "template_remove");
        press(*dlg, "template_rename");
        QCOMPARE(vtest::readFile(vtest::userIniPath()), beforeNoop);
        QCOMPARE(entries(*dlg), (QStringList{ "Default setting", "B" }));

        // Reset: every template goes; working and factory groups stay.
        const auto working = storedGroup(kModel);
        const auto factory = storedGroup(kFactory);
        // B is selected before the reset. The reset still lands on the first entry.
        list->setCurrentIndex(1);
        press(*dlg, "template_reset");
        QCOMPARE(entries(*dlg), QStringList{ "Default setting" });
        QCOMPARE(list->currentIndex(), 0);
        // Only the two fixed groups and the list remain, and their values are unchanged.
        QCOMPARE(storedGroups(), (QStringList{ "UserTemplates", kModel, kFactory }));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("Default setting"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QStringLiteral("0"));
        QCOMPARE(storedGroup(kModel), working);
        QCOMPARE(storedGroup(kFactory), factory);
        // Still only the one box from the refused rename.
        QCOMPARE(boxes.boxes().size(), 1);

        // What was left survives a restart.
        dlg.reset();
        vtest::closeDevice();
        // A fresh dialog reads the file and lists only the first entry.
        std::unique_ptr<SetParam> again = vtest::openPreferences();
        QVERIFY(again);
        QCOMPARE(entries(*again), QStringList{ "Default setting" });
    }

    // Add's and rename's checks, through add: a listed name is refused with its
    // position, a reserved one with its name, and a name is taken without the
    // blanks around it.
    void addRefusesTakenNames_data()
    {
        // Each row gives the typed name, the expected box text (empty when there is none), and the
        // name that must be stored (empty when nothing is stored).
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");   // empty: accepted
        QTest::addColumn<QString>("stored");    // the name accepted
        QTest::newRow("listed name") << "B" << "和第3个模板重名，请重新设置" << "";
        QTest::newRow("first entry's text") << "Default setting" << "和第1个模板重名，请重新设置" << "";
        // The name is trimmed before the clash check, so " B " clashes with B at position 3.
        QTest::newRow("listed once trimmed") << " B " << "和第3个模板重名，请重新设置" << "";
        QTest::newRow("the model") << kModel << "模板名称“VM-4000”为保留名称，请重新设置" << "";
        QTest::newRow("the factory group") << kFactory << "模板名称“VM-4000default”为保留名称，请重新设置" << "";
        QTest::newRow("the list's group") << "UserTemplates" << "模板名称“UserTemplates”为保留名称，请重新设置" << "";
        QTest::newRow("the first run's name of the working set") << QStringLiteral("默认模板")
                                                                 << "模板名称“默认模板”为保留名称，请重新设置" << "";
        QTest::newRow("a new name") << "C" << "" << "C";
        QTest::newRow("a new name with blanks") << QStringLiteral(" 模板 ") << "" << QStringLiteral("模板");
        // A name of only blanks trims to empty. Nothing is stored and no box appears.
        QTest::newRow("only blanks") << "   " << "" << "";
    }

    void addRefusesTakenNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, stored);
        // The file has no working group, so the form shows the default prefix IMAGE. Any added
        // template therefore holds IMAGE.
        vtest::writeIni({ { "VM-4000default/config_version", "102" },
                   { "A/name_before", "FROMA" },
                   { "B/name_before", "FROMB" },
                   { "UserTemplates/usertemplate", "默认模板;A;B" },
                   { "UserTemplates/usertemplate_index", "0" } });
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        const QByteArray before = vtest::readFile(vtest::userIniPath());
        vtest::ModalBoxRecorder boxes;
        answerNameDialog(name);
        press(*dlg, "template_add");
        // A refused or empty name leaves the file byte for byte as it was, and keeps the three
        // entries.
        if (stored.isEmpty()) {
            QCOMPARE(boxes.boxes().size(), message.isEmpty() ? 0 : 1);
            if (!message.isEmpty())
                QCOMPARE(boxes.boxes().at(0).text, message);
            QCOMPARE(vtest::readFile(vtest::userIniPath()), before);
            QCOMPARE(entries(*dlg).size(), 3);
        } else {
            QVERIFY(boxes.boxes().isEmpty());
            QCOMPARE(entries(*dlg).last(), stored);
            // Add appends the trimmed name after a semicolon. It keeps the first element as it was
            // stored.
            QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("默认模板;A;B;") + stored);
            QCOMPARE(vtest::storedSetting(stored, "name_before"), QStringLiteral("IMAGE"));
        }
    }

    // Rename takes the same checks: trimmed, and never a reserved name.
    void renameChecksAsAddDoes()
    {
        // Index 1 selects A, so rename applies to A and the form holds A's values.
        vtest::writeIni({ { "VM-4000default/config_version", "102" },
                   { "A/name_before", "FROMA" },
                   { "UserTemplates/usertemplate", "默认模板;A" },
                   { "UserTemplates/usertemplate_index", "1" } });
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        vtest::ModalBoxRecorder boxes;
        // A reserved name is refused with a box, and the list is unchanged.
        answerNameDialog(QStringLiteral("默认模板"));
        press(*dlg, "template_rename");
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("模板名称“默认模板”为保留名称，请重新设置"));
        QCOMPARE(entries(*dlg), (QStringList{ "Default setting", "A" }));
        // The blanks around the name are dropped. Z takes A's values, and the list's first element
        // is rewritten.
        answerNameDialog(QStringLiteral("  Z  "));
        press(*dlg, "template_rename");
        QCOMPARE(entries(*dlg), (QStringList{ "Default setting", "Z" }));
        QCOMPARE(vtest::storedSetting("Z", "name_before"), QStringLiteral("FROMA"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("Default setting;Z"));
    }

    void cancelledNameStoresNothing()
    {
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        const QByteArray before = vtest::readFile(vtest::userIniPath());
        // A null name presses Cancel, so nothing is written and no entry is added.
        answerNameDialog(QString());
        press(*dlg, "template_add");
        QCOMPARE(vtest::readFile(vtest::userIniPath()), before);
        QCOMPARE(entries(*dlg), QStringList{ "Default setting" });
    }

    void emptyOrReservedEntryNeverWipesTheFile_data()
    {
        // Each row gives a hand-edited list whose second element is empty or reserved, and the
        // list expected after that entry is removed.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("rest");
        QTest::newRow("empty element") << "默认模板;;A" << "Default setting;A";
        QTest::newRow("the model by hand") << "默认模板;VM-4000;A" << "Default setting;A";
        QTest::newRow("the list's group by hand") << "默认模板;UserTemplates;A" << "Default setting;A";
    }

    void emptyOrReservedEntryNeverWipesTheFile()
    {
        // A hand-edited list can hold entries no command would accept; removing
        // them must not take the working group, the factory group or the list along.
        QFETCH(QString, list);
        QFETCH(QString, rest);
        // Index 1 selects the bad entry, and remove is pressed on it.
        vtest::writeIni({ { "VM-4000default/config_version", "102" },
                   { "VM-4000default/name_before", "FACTORY" },
                   { "VM-4000/name_before", "WORK" },
                   { "A/name_before", "FROMA" },
                   { "UserTemplates/usertemplate", list },
                   { "UserTemplates/usertemplate_index", "1" } });
        std::unique_ptr<SetParam> dlg = vtest::openPreferences();
        QVERIFY(dlg);
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "usertemplate")->currentIndex(), 1);
        press(*dlg, "template_remove");
        // Removing the bad entry drops it only from the list. The working, factory and A groups
        // keep their values, and the selection returns to index 0.
        QCOMPARE(vtest::storedSetting(kModel, "name_before"), QStringLiteral("WORK"));
        QCOMPARE(vtest::storedSetting(kFactory, "name_before"), QStringLiteral("FACTORY"));
        QCOMPARE(vtest::storedSetting("A", "name_before"), QStringLiteral("FROMA"));
        // The first element is rewritten as "Default setting", and the bad entry is gone.
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), rest);
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QStringLiteral("0"));

        // Reset removes templates only.
        press(*dlg, "template_reset");
        QCOMPARE(vtest::storedSetting(kModel, "name_before"), QStringLiteral("WORK"));
        QCOMPARE(vtest::storedSetting(kFactory, "name_before"), QStringLiteral("FACTORY"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("Default setting"));
        QVERIFY(!storedGroups().contains(QStringLiteral("A")));
    }
};

// The harness's main macro runs this class. The moc include below is needed because the Q_OBJECT
// class is declared in this source file.
VELMORA_TEST_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
