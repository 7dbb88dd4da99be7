// The network connection step: which change needs a rewrite, the line-by-line
// rewrite of velmora_mfp.conf, the atomic write, the privileged copy (a stand-in
// program replaces pkexec) run as a child process with one answer per step,
// and its failures; the address and prefix checks.

#include "harness.h"

#include "backendconf.h"
#include "configdir.h"
#include "namecheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>

// Checks how a scanner's network address gets into the velmora_mfp.conf backend file and how a
// failed install is put back. Data-driven rows first pin the pure helpers: the address and
// file-name checks, the choice of ConnectionChange, and rewriteBackendConfText. Later tests drive
// BackendConfJob through start() or install(). Each job rewrites the file and runs the program
// named in VELMORA_PRIVILEGED_COPY, here a generated shell script that records its arguments and
// exits as told. answerOf turns the job's single finished signal into an outcome. m_tools and
// m_argsFile are shared by all tests, and init() clears the recorded arguments, the user files and
// the variable before every row.
Q_DECLARE_METATYPE(ConnectionChange)
Q_DECLARE_METATYPE(BackendConfResult)

class TestBackendConf : public QObject
{
    Q_OBJECT

private:
    // Holds the generated copy scripts and the argument record for the whole run, so a script made
    // for one exit code serves every later row that asks for it.
    QTemporaryDir m_tools;
    // Every script overwrites this one file with its arguments; init() deletes it, so its absence
    // means no script ran in the current row.
    QString m_argsFile;

    // A stand-in for pkexec that records its arguments and exits with `code`.
    QString copyProgram(int code)
    {
        // Scripts are cached by exit code in the file name; the recorded path is fixed after
        // initTestCase, so a cached script stays correct.
        const QString path = m_tools.filePath(QStringLiteral("copy-exit-%1.sh").arg(code));
        if (!QFile::exists(path)) {
            // printf '%s\n' "$@" writes each argument on its own line and replaces the file's
            // content, so the record holds only the latest run. The last line makes the exit
            // status the one the row asked for.
            const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_argsFile.toLocal8Bit()
                                      + "'\nexit " + QByteArray::number(code) + "\n";
            vtest::writeFile(path, script);
            // Without the execute bits the script could not be started as a program through its #!
            // line.
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        }
        return path;
    }

    // Runs one step and waits for its answer, which never comes before the
    // start has returned.
    static BackendConfOutcome answerOf(const std::function<bool(BackendConfJob &)> &start)
    {
        // The job lives only inside this call, and the handler below captures locals by reference.
        // Using the job as the connection's context drops the connection when the job is destroyed
        // on return.
        BackendConfJob job;
        // Counting answers as well as keeping the last one lets a double emission be told apart
        // from a single one.
        std::optional<BackendConfOutcome> got;
        int answers = 0;
        QObject::connect(&job, &BackendConfJob::finished, &job, [&](const BackendConfOutcome &o) {
            got = o;
            ++answers;
        });
        // Each broken rule of the protocol comes back as an outcome whose detail names the rule,
        // so the caller's comparison prints it.
        if (!start(job))
            return BackendConfOutcome{ BackendConfResult::NothingToDo, QStringLiteral("not started") };
        // The answer must arrive through the event loop, never from inside start or install. A
        // value already set here means the signal fired synchronously.
        if (got)
            return BackendConfOutcome{ BackendConfResult::NothingToDo, QStringLiteral("answered too early") };
        // A second step is refused while this one runs.
        if (job.start(0, QString(), true, false, QString()))
            return BackendConfOutcome{ BackendConfResult::NothingToDo, QStringLiteral("second step started") };
        // qWaitFor keeps processing events until the first answer or 30000 ms. The long limit
        // covers the child process starting and exiting.
        if (!QTest::qWaitFor([&]() { return answers > 0; }, 30000))
            return BackendConfOutcome{ BackendConfResult::NothingToDo, QStringLiteral("no answer") };
        // One more pass lets a second, queued emission be counted before the check below.
        QCoreApplication::processEvents();
        // After its one answer the job must report that it is no longer running.
        if (answers != 1 || job.isRunning())
            return BackendConfOutcome{ BackendConfResult::NothingToDo, QStringLiteral("answered twice") };
        // On success the outcome is exactly what the job emitted.
        return *got;
    }

    // The arguments the stand-in got, or an empty list when it did not run.
    QStringList copyArguments() const
    {
        // init() removes the record before every row, so a missing file means no copy script ran.
        if (!QFile::exists(m_argsFile))
            return {};
        // SkipEmptyParts drops the empty piece after the final newline. For example,
        // "cp\n-rf\n/p\n/etc/sane.d\n" gives four entries.
        return QString::fromLocal8Bit(vtest::readFile(m_argsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tools.isValid());
        // The record lives inside m_tools, so it is removed with the temporary folder at the end
        // of the run.
        m_argsFile = m_tools.filePath(QStringLiteral("copy-args.txt"));
    }

    // Qt calls this before every test function and before every data row, so no row sees another
    // row's files or copy program.
    void init()
    {
        QFile::remove(m_argsFile);
        vtest::resetUserFiles();
        // Every row that needs a copy program sets the variable itself. Clearing it here keeps one
        // row's script from reaching the next.
        qunsetenv("VELMORA_PRIVILEGED_COPY");
    }

    // The rows pin the address rule: four dot-separated groups of one to three ASCII digits, each
    // at most 255. The last group is at most 254, leading zeros are accepted, and no blanks or
    // other characters are allowed.
    void addressCheck_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ordinary") << "192.168.1.20" << true;
        QTest::newRow("last group 254") << "10.0.0.254" << true;
        // 255 is refused only in the last group; the row below shows the first three groups accept
        // it.
        QTest::newRow("last group 255") << "10.0.0.255" << false;
        QTest::newRow("255 in the first three groups") << "255.255.255.1" << true;
        QTest::newRow("leading zero") << "010.001.02.3" << true;
        QTest::newRow("256") << "10.0.256.1" << false;
        QTest::newRow("four digits") << "10.0.0.1000" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("three groups") << "10.0.1" << false;
        QTest::newRow("five groups") << "10.0.0.1.2" << false;
        QTest::newRow("leading blank") << " 10.0.0.1" << false;
        QTest::newRow("trailing blank") << "10.0.0.1 " << false;
        QTest::newRow("letters") << "scanner.local" << false;
        QTest::newRow("placeholder") << "RDX-40xx" << false;
        QTest::newRow("trailing dot") << "10.0.0.1." << false;
        // The full-width digits are not ASCII digits, so the address is refused.
        QTest::newRow("full-width digits") << QString::fromUtf8("１０.0.0.1") << false;
    }
    void addressCheck()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        // isValidScannerAddress takes the text as typed, without trimming, as the blank rows show.
        QCOMPARE(isValidScannerAddress(address), valid);
    }

    // Length is checked before characters. Characters are tried in the refused list's order, not
    // the text's order, so the message names the first listed character found. The last row shows
    // both: "a.bcd" is 5 characters against a limit of 3, so the length message wins over the ".".
    void prefixCheck_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::newRow("default prefix") << "IMAGE" << 100 << true << "";
        // Parentheses are not in the default refused list, unlike in the caller-supplied list
        // tried in refusedListIsTheCallers.
        QTest::newRow("parentheses pass here") << "scan(1)" << 100 << true << "";
        QTest::newRow("chinese and blanks") << QString::fromUtf8("发票 一") << 100 << true << "";
        QTest::newRow("full stop") << "a.b" << 100 << false << QString::fromUtf8("文件名字不能含有\".\"");
        QTest::newRow("slash") << "a/b" << 100 << false << QString::fromUtf8("文件名字不能含有\"/\"");
        // "/" comes before "?" in the list although the text holds "?" first.
        QTest::newRow("question mark then slash") << "a?b/c" << 100 << false
                                                  << QString::fromUtf8("文件名字不能含有\"/\"");
        // The text holds every refused character but "~" is reported, so "~" stands first in the
        // list; the "comma is last" row places "," at the end.
        QTest::newRow("tilde is first of all") << ",<>.?/'\"~" << 100 << false
                                               << QString::fromUtf8("文件名字不能含有\"~\"");
        QTest::newRow("backslash") << "a\\b" << 100 << false << QString::fromUtf8("文件名字不能含有\"\\\"");
        QTest::newRow("double quote") << "a\"b" << 100 << false << QString::fromUtf8("文件名字不能含有\"\"\"");
        QTest::newRow("comma is last") << "a,b" << 100 << false << QString::fromUtf8("文件名字不能含有\",\"");
        // The limit is inclusive: 30 characters pass a limit of 30, and 31 fail with a message
        // that quotes the limit.
        QTest::newRow("at the length limit") << QString(30, QLatin1Char('x')) << 30 << true << "";
        QTest::newRow("over the length limit") << QString(31, QLatin1Char('x')) << 30 << false
                                               << QString::fromUtf8("文件命名长度不能超过30个字符");
        QTest::newRow("length is checked before characters") << "a.bcd" << 3 << false
                                                             << QString::fromUtf8("文件命名长度不能超过3个字符");
    }
    void prefixCheck()
    {
        QFETCH(QString, prefix);
        QFETCH(int, maxLength);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        // The preset text shows whether the message was written. It is compared only for failing
        // rows, because a passing check may or may not clear it.
        QString got = QStringLiteral("untouched");
        QCOMPARE(fileNameFormatIsEnabled(prefix, &got, maxLength), ok);
        if (!ok)
            QCOMPARE(got, message);
        // A null message pointer must be accepted and give the same verdict.
        QCOMPARE(fileNameFormatIsEnabled(prefix, nullptr, maxLength), ok);
    }

    // checkNameText takes the refused characters from its caller. With kPrefixRefusedChars "a(b"
    // passes, with "()" it fails, and the message has the same form as the prefix check's.
    void refusedListIsTheCallers()
    {
        QString message;
        QVERIFY(checkNameText(QStringLiteral("a(b"), 100, kPrefixRefusedChars, &message));
        QVERIFY(!checkNameText(QStringLiteral("a(b"), 100, "()", &message));
        QCOMPARE(message, QString::fromUtf8("文件名字不能含有\"(\""));
    }

    // From the rows, previous mode 0 is USB and 1 is network. USB to USB is None whatever the
    // address field holds. Network to USB is BackToUsb, and network with the same address is None.
    // Any network choice after mode 0 is NewAddress, even when the stored address already matches,
    // because the file still holds the placeholder.
    void connectionChange_data()
    {
        QTest::addColumn<int>("previousMode");
        QTest::addColumn<QString>("previousAddress");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QString>("address");
        QTest::addColumn<ConnectionChange>("expected");
        QTest::newRow("usb stays usb") << 0 << "" << true << "" << ConnectionChange::None;
        QTest::newRow("usb stays usb, stale text in the field") << 0 << "" << true << "10.0.0.2"
                                                                << ConnectionChange::None;
        QTest::newRow("network back to usb") << 1 << "10.0.0.2" << true << "10.0.0.2" << ConnectionChange::BackToUsb;
        QTest::newRow("network, same address") << 1 << "10.0.0.2" << false << "10.0.0.2" << ConnectionChange::None;
        QTest::newRow("network, new address") << 1 << "10.0.0.2" << false << "10.0.0.3" << ConnectionChange::NewAddress;
        QTest::newRow("usb to network") << 0 << "" << false << "10.0.0.3" << ConnectionChange::NewAddress;
        // The group may keep an address typed before the user went back to
        // USB; the file still holds the placeholder.
        QTest::newRow("usb to network, address kept in the group") << 0 << "10.0.0.3" << false << "10.0.0.3"
                                                                   << ConnectionChange::NewAddress;
        QTest::newRow("new template group, network") << 0 << "" << false << "10.0.0.3" << ConnectionChange::NewAddress;
    }
    void connectionChange()
    {
        QFETCH(int, previousMode);
        QFETCH(QString, previousAddress);
        QFETCH(bool, usb);
        QFETCH(QString, address);
        QFETCH(ConnectionChange, expected);
        // The same flag is passed as its own negation, so the two connection flags are always
        // opposite in these rows.
        QCOMPARE(::connectionChange(previousMode, previousAddress, usb, !usb, address), expected);
    }

    // The rewrite touches only the first uncommented line whose first field is "tcp" and whose
    // third is "9102". It replaces the middle field, and an empty address puts the placeholder
    // back. Indentation, trailing text and line endings are kept, while the blanks between the
    // three fields become single spaces. Failing rows expect the output left as it was.
    void rewrite_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("placeholder to address") << QByteArray("tcp RDX-40xx 9102\n") << "192.168.1.20" << true
                                                << QByteArray("tcp 192.168.1.20 9102\n");
        QTest::newRow("address back to placeholder") << QByteArray("tcp 10.0.0.5 9102\n") << "" << true
                                                     << QByteArray("tcp RDX-40xx 9102\n");
        QTest::newRow("address to address") << QByteArray("tcp 10.0.0.5 9102\n") << "10.0.0.6" << true
                                            << QByteArray("tcp 10.0.0.6 9102\n");
        QTest::newRow("commented network line skipped")
            << QByteArray("# tcp 1.1.1.1 9102\n  #tcp 2.2.2.2 9102\ntcp RDX-40xx 9102\nusb 0x1234 0x5678\n")
            << "10.1.2.3" << true
            << QByteArray("# tcp 1.1.1.1 9102\n  #tcp 2.2.2.2 9102\ntcp 10.1.2.3 9102\nusb 0x1234 0x5678\n");
        QTest::newRow("only the first network line")
            << QByteArray("tcp 1.1.1.1 9102\ntcp 2.2.2.2 9102\n") << "3.3.3.3" << true
            << QByteArray("tcp 3.3.3.3 9102\ntcp 2.2.2.2 9102\n");
        QTest::newRow("indent, comment and CRLF kept")
            << QByteArray("option x\r\n\r\n  tcp RDX-40xx 9102  # office\r\nlast") << "10.1.2.3" << true
            << QByteArray("option x\r\n\r\n  tcp 10.1.2.3 9102  # office\r\nlast");
        QTest::newRow("blanks between the fields made single")
            << QByteArray("tcp\t RDX-40xx   9102\n") << "1.2.3.4" << true << QByteArray("tcp 1.2.3.4 9102\n");
        QTest::newRow("no final newline") << QByteArray("tcp RDX-40xx 9102") << "9.9.9.9" << true
                                          << QByteArray("tcp 9.9.9.9 9102");
        // Lines that hold "9102" but do not start with "tcp" are never candidates and stay byte
        // for byte.
        QTest::newRow("text before 9102 elsewhere kept")
            << QByteArray("# the port 9102 is fixed\nport 9102\ntcp RDX-40xx 9102\n") << "9.9.9.9" << true
            << QByteArray("# the port 9102 is fixed\nport 9102\ntcp 9.9.9.9 9102\n");
        QTest::newRow("tcp without 9102") << QByteArray("tcp 10.0.0.5 8080\n") << "1.2.3.4" << false << QByteArray();
        QTest::newRow("tcp and 9102 on different lines")
            << QByteArray("tcp 10.0.0.5\n9102\n") << "1.2.3.4" << false << QByteArray();
        // "tcp" must be a whole first field; "footcp" and "attcp" do not match.
        QTest::newRow("tcp inside a word") << QByteArray("footcp x 9102\nattcp\n") << "1.2.3.4" << false << QByteArray();
        QTest::newRow("only commented lines") << QByteArray("#tcp 1.1.1.1 9102\n") << "1.2.3.4" << false
                                              << QByteArray();
        QTest::newRow("no network line") << QByteArray("usb 0x1234 0x5678\n") << "1.2.3.4" << false << QByteArray();
        QTest::newRow("empty text") << QByteArray() << "1.2.3.4" << false << QByteArray();
        // An address holding a blank and "#" would change the line's fields, so the rewrite
        // refuses it and leaves the output untouched.
        QTest::newRow("address that would split the line") << QByteArray("tcp RDX-40xx 9102\n") << "1.2.3.4 #"
                                                            << false << QByteArray();
    }
    void rewrite()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, address);
        QFETCH(bool, rewritten);
        QFETCH(QByteArray, after);
        QByteArray out = "untouched";
        QCOMPARE(rewriteBackendConfText(before, address, &out), rewritten);
        // The output is written only when the rewrite succeeds; otherwise it keeps "untouched".
        QCOMPARE(out, rewritten ? after : QByteArray("untouched"));
    }

    // The whole step as wirteUserTemplateConfig runs it, on the conf file of
    // the configuration folder, with the copy program's exit code.
    void apply_data()
    {
        // A null QByteArray, unlike an empty one, means the file is not created for the row.
        QTest::addColumn<QByteArray>("before");   // null: no file
        QTest::addColumn<int>("previousMode");
        QTest::addColumn<QString>("previousAddress");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("copyExit");
        QTest::addColumn<BackendConfResult>("result");
        // Null here means the step must not create the file.
        QTest::addColumn<QByteArray>("after");    // null: no file
        QTest::addColumn<bool>("copied");

        // The rows switch between these two contents: the placeholder line and the same line
        // holding 10.0.0.7.
        const QByteArray placeholder("# velmora_mfp\ntcp RDX-40xx 9102\nusb\n");
        const QByteArray networked("# velmora_mfp\ntcp 10.0.0.7 9102\nusb\n");
        QTest::newRow("new address, copy succeeds")
            << placeholder << 0 << "" << false << "10.0.0.7" << 0 << BackendConfResult::Installed << networked << true;
        QTest::newRow("back to usb, copy succeeds")
            << networked << 1 << "10.0.0.7" << true << "10.0.0.7" << 0 << BackendConfResult::Installed << placeholder
            << true;
        QTest::newRow("address unchanged: nothing")
            << networked << 1 << "10.0.0.7" << false << "10.0.0.7" << 0 << BackendConfResult::NothingToDo << networked
            << false;
        QTest::newRow("usb stays usb: nothing")
            << placeholder << 0 << "" << true << "" << 0 << BackendConfResult::NothingToDo << placeholder << false;
        // A copy that fails leaves the file as /etc/sane.d and the stored
        // settings still have it.
        QTest::newRow("copy fails")
            << placeholder << 0 << "" << false << "10.0.0.7" << 1 << BackendConfResult::CopyFailed << placeholder
            << true;
        // 126 and 127 are the exit codes pkexec gives for a dismissed or refused authentication;
        // here both end as CopyFailed with the file restored.
        QTest::newRow("authentication refused")
            << placeholder << 1 << "10.0.0.1" << false << "10.0.0.7" << 126 << BackendConfResult::CopyFailed
            << placeholder << true;
        QTest::newRow("not authorised, back to usb")
            << networked << 1 << "10.0.0.7" << true << "" << 127 << BackendConfResult::CopyFailed << networked << true;
        // The put-back restores the exact bytes, including CRLF endings, the trailing comment and
        // the missing final newline.
        QTest::newRow("copy fails, CRLF and no final newline kept")
            << QByteArray("# velmora_mfp\r\n  tcp RDX-40xx 9102 # office\r\nusb") << 0 << "" << false << "10.0.0.7" << 1
            << BackendConfResult::CopyFailed << QByteArray("# velmora_mfp\r\n  tcp RDX-40xx 9102 # office\r\nusb")
            << true;
        // Template add and rename reach the step without OK's check.
        QTest::newRow("address fails the pattern")
            << placeholder << 0 << "" << false << "10.0.0.255" << 0 << BackendConfResult::InvalidAddress << placeholder
            << false;
        QTest::newRow("address of letters")
            << placeholder << 0 << "" << false << "scanner" << 0 << BackendConfResult::InvalidAddress << placeholder
            << false;
        // A new address with nowhere to go is an error; going back to USB
        // with no network line has nothing to undo.
        QTest::newRow("no network line: left alone, not copied")
            << QByteArray("usb 0x1 0x2\n") << 0 << "" << false << "10.0.0.7" << 0
            << BackendConfResult::NoNetworkLine << QByteArray("usb 0x1 0x2\n") << false;
        QTest::newRow("tcp without 9102: left alone")
            << QByteArray("tcp 10.0.0.5\n") << 1 << "10.0.0.5" << true << "" << 0 << BackendConfResult::Unchanged
            << QByteArray("tcp 10.0.0.5\n") << false;
        // With no file the step reports NoNetworkLine and creates nothing.
        QTest::newRow("no file: none made, not copied")
            << QByteArray() << 0 << "" << false << "10.0.0.7" << 0 << BackendConfResult::NoNetworkLine
            << QByteArray() << false;
        QTest::newRow("back to usb, no file: nothing to undo")
            << QByteArray() << 1 << "10.0.0.5" << true << "" << 0 << BackendConfResult::Unchanged << QByteArray()
            << false;
    }
    void apply()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, previousMode);
        QFETCH(QString, previousAddress);
        QFETCH(bool, usb);
        QFETCH(QString, address);
        QFETCH(int, copyExit);
        QFETCH(BackendConfResult, result);
        QFETCH(QByteArray, after);
        QFETCH(bool, copied);

        // The step always uses the conf file inside the configuration folder, which the comparison
        // below pins.
        const QString conf = backendConfPath();
        QCOMPARE(conf, velmoraConfigDir() + QStringLiteral("/velmora_mfp.conf"));
        // Null rows leave the folder without the file.
        if (!before.isNull())
            QVERIFY(vtest::writeFile(conf, before));
        // The variable must be set before start, since the job reads the copy program from it.
        qputenv("VELMORA_PRIVILEGED_COPY", copyProgram(copyExit).toLocal8Bit());

        const BackendConfOutcome got = answerOf([&](BackendConfJob &job) {
            // start receives the previous state and the new choice; the flags are opposite, as in
            // connectionChange.
            return job.start(previousMode, previousAddress, usb, !usb, address);
        });
        QCOMPARE(got.result, result);
        if (after.isNull())
            QVERIFY(!QFile::exists(conf));
        else
            QCOMPARE(vtest::readFile(conf), after);
        // Nothing but the conf file is left in the folder (no temporary file).
        QCOMPARE(QDir(velmoraConfigDir()).entryList(QDir::Files | QDir::Hidden),
                 after.isNull() ? QStringList() : QStringList{QStringLiteral("velmora_mfp.conf")});
        // The copy program is called as "cp -rf <absolute conf path> /etc/sane.d", so inside the
        // scripts $3 is the conf path.
        if (copied)
            QCOMPARE(copyArguments(), (QStringList{QStringLiteral("cp"), QStringLiteral("-rf"),
                                                   QFileInfo(conf).absoluteFilePath(),
                                                   QStringLiteral("/etc/sane.d")}));
        else
            QCOMPARE(copyArguments(), QStringList());

        // What the dialog shows: an error box exactly for the failures, the
        // restart notice only for Installed.
        const bool failure = result == BackendConfResult::CopyFailed || result == BackendConfResult::WriteFailed
                             || result == BackendConfResult::InvalidAddress
                             || result == BackendConfResult::NoNetworkLine;
        // An error text exists exactly for the four failure results; Installed, NothingToDo and
        // Unchanged show none.
        QCOMPARE(!backendConfErrorText(got).isEmpty(), failure);
        // backendConfFailed must agree with whether an error text exists.
        QCOMPARE(backendConfFailed(got), failure);
        // The detail quotes the copy's exit code, for example "126" for the refused authentication
        // row.
        if (result == BackendConfResult::CopyFailed)
            QVERIFY2(got.detail.contains(QString::number(copyExit)), qPrintable(got.detail));
        // NoNetworkLine's message names the conf path, so the user knows which file lacks the
        // line.
        if (result == BackendConfResult::NoNetworkLine)
            QVERIFY2(backendConfErrorText(got).contains(conf), qPrintable(backendConfErrorText(got)));
    }

    // Failures around the file and the copy program, on a path of the test's choosing.
    void installFailures_data()
    {
        // install takes the conf path directly, so these rows can point it at folders and names
        // the configuration folder never holds.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<BackendConfResult>("result");
        QTest::addColumn<bool>("copied");
        // A path through a regular file cannot be read, so nothing is rewritten, the result is
        // Unchanged and nothing is copied.
        QTest::newRow("file where the folder should be") << "file-as-folder" << BackendConfResult::Unchanged << false;
        QTest::newRow("folder missing") << "missing-folder" << BackendConfResult::Unchanged << false;
        // A readable file whose temporary sibling cannot be created: the name
        // leaves no room for the temporary suffix.
        QTest::newRow("write fails") << "long-name" << BackendConfResult::WriteFailed << false;
        // The named program does not exist, so the copy fails without the script recording
        // anything.
        QTest::newRow("copy program missing") << "no-program" << BackendConfResult::CopyFailed << false;
        // The script records its arguments before killing itself, so a copy ending by a signal
        // still counts as CopyFailed after it ran.
        QTest::newRow("copy program killed") << "killed" << BackendConfResult::CopyFailed << true;
        // The failed copy leaves a folder where the file was: the user learns
        // that the file holds the new address.
        QTest::newRow("copy fails, file cannot be put back") << "no-way-back" << BackendConfResult::CopyFailed
                                                             << true;
    }
    void installFailures()
    {
        QFETCH(QString, kind);
        QFETCH(BackendConfResult, result);
        QFETCH(bool, copied);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray before("tcp RDX-40xx 9102\n");
        QString conf = dir.filePath(QStringLiteral("velmora_mfp.conf"));
        // Rows not replacing it below get a script that succeeds, so any failure comes from the
        // file handling.
        qputenv("VELMORA_PRIVILEGED_COPY", copyProgram(0).toLocal8Bit());
        if (kind == QLatin1String("file-as-folder")) {
            QVERIFY(vtest::writeFile(dir.filePath(QStringLiteral("plain")), before));
            conf = dir.filePath(QStringLiteral("plain/velmora_mfp.conf"));
        } else if (kind == QLatin1String("missing-folder")) {
            conf = dir.filePath(QStringLiteral("absent/velmora_mfp.conf"));
        } else if (kind == QLatin1String("long-name")) {
            // A 250-character file name; the row expects the temporary file beside it cannot be
            // created while the old file stays readable.
            conf = dir.filePath(QString(250, QLatin1Char('c')));
            QVERIFY(vtest::writeFile(conf, before));
        } else if (kind == QLatin1String("no-program")) {
            QVERIFY(vtest::writeFile(conf, before));
            qputenv("VELMORA_PRIVILEGED_COPY", dir.filePath(QStringLiteral("no-such-program")).toLocal8Bit());
        } else if (kind == QLatin1String("killed")) {
            QVERIFY(vtest::writeFile(conf, before));
            const QString program = dir.filePath(QStringLiteral("killed.sh"));
            // kill -9 $$ ends the script by a signal instead of an exit status.
            QVERIFY(vtest::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_argsFile.toLocal8Bit()
                                                  + "'\nkill -9 $$\n"));
            QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
            qputenv("VELMORA_PRIVILEGED_COPY", program.toLocal8Bit());
        } else if (kind == QLatin1String("no-way-back")) {
            QVERIFY(vtest::writeFile(conf, before));
            const QString program = dir.filePath(QStringLiteral("no-way-back.sh"));
            // The script replaces the conf path ($3) with a folder and fails, so the restored
            // content has nowhere to go.
            QVERIFY(vtest::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_argsFile.toLocal8Bit()
                                                  + "'\nrm -f \"$3\" && mkdir \"$3\"\nexit 1\n"));
            QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
            qputenv("VELMORA_PRIVILEGED_COPY", program.toLocal8Bit());
        }

        const BackendConfOutcome got =
            answerOf([&](BackendConfJob &job) { return job.install(conf, QStringLiteral("10.0.0.9")); });
        // Each row gives a fixed result; copyArguments shows whether the script got as far as
        // recording.
        QCOMPARE(got.result, result);
        QCOMPARE(!copyArguments().isEmpty(), copied);
        if (kind == QLatin1String("long-name"))
            QCOMPARE(vtest::readFile(conf), before);   // the old file is kept whole
        if (kind == QLatin1String("file-as-folder"))
            QCOMPARE(vtest::readFile(dir.filePath(QStringLiteral("plain"))), before);
        // Write and copy failures must carry a detail for the error box.
        if (result == BackendConfResult::WriteFailed || result == BackendConfResult::CopyFailed)
            QVERIFY(!got.detail.isEmpty());
        if (kind == QLatin1String("no-way-back")) {
            // The folder made by the script is left in place, and both the detail and the error
            // text say the old content was not restored.
            QVERIFY(QFileInfo(conf).isDir());
            QVERIFY2(got.detail.contains(conf + QStringLiteral(" 未能恢复原来的内容：")), qPrintable(got.detail));
            QVERIFY2(backendConfErrorText(got).contains(QStringLiteral("未能恢复原来的内容")),
                     qPrintable(backendConfErrorText(got)));
        } else if (result == BackendConfResult::CopyFailed) {
            // Put back as it was, with nothing left beside it.
            QCOMPARE(vtest::readFile(conf), before);
            // Only the conf name matches the pattern, so no temporary or backup sibling remains
            // after the put-back.
            QCOMPARE(QDir(QFileInfo(conf).path()).entryList({ QStringLiteral("velmora_mfp.conf*") },
                                                             QDir::Files | QDir::Hidden),
                     QStringList{ QStringLiteral("velmora_mfp.conf") });
        }
    }

    // The configuration folder is shared by every user, so the name may hold
    // a link into somebody's home, or have been given another file while the
    // password dialog was open. Neither is ever written: the step refuses or
    // leaves the put-back undone, names the conf file, and every other file
    // stays byte for byte as it was.
    void nothingWrittenThroughAnotherFile_data()
    {
        // Rows with the "before" suffix place a link, folder or pipe at the conf path ahead of the
        // rewrite. Rows with the "during" suffix let the copy script swap the path.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<BackendConfResult>("result");
        QTest::addColumn<bool>("copied");
        // Holds the word the error text must use for what was found at the path.
        QTest::addColumn<QString>("found");   // what the message says stands under the name
        // Anything but a regular file at the rewrite gives NotPlainFile, before any copy starts.
        QTest::newRow("a link at the rewrite") << "link-before" << BackendConfResult::NotPlainFile << false
                                               << QString::fromUtf8("符号链接");
        QTest::newRow("a folder at the rewrite") << "folder-before" << BackendConfResult::NotPlainFile << false
                                                 << QString::fromUtf8("文件夹");
        QTest::newRow("a pipe at the rewrite") << "fifo-before" << BackendConfResult::NotPlainFile << false
                                               << QString::fromUtf8("不是普通文件");
        // Replacement during the copy is seen at put-back time: the copy ran, and the result is
        // CopyFailed.
        QTest::newRow("a link put in place during the copy") << "link-during" << BackendConfResult::CopyFailed
                                                             << true << QString::fromUtf8("符号链接");
        QTest::newRow("another file put in place during the copy") << "file-during" << BackendConfResult::CopyFailed
                                                                   << true << QString::fromUtf8("另一个文件");
    }
    void nothingWrittenThroughAnotherFile()
    {
        QFETCH(QString, kind);
        QFETCH(BackendConfResult, result);
        QFETCH(bool, copied);
        QFETCH(QString, found);

        // The shared folder holds the conf name, and the home folder holds the files that must
        // come through unchanged.
        QTemporaryDir shared;
        QTemporaryDir home;   // another user's
        QVERIFY(shared.isValid() && home.isValid());
        const QString conf = shared.filePath(QStringLiteral("velmora_mfp.conf"));
        const QString victim = home.filePath(QStringLiteral(".profile"));
        // The home file holds a matching tcp line, so any rewrite or put-back through a link to it
        // would change its bytes.
        const QByteArray victimBytes("export PATH=/usr/bin\ntcp 10.9.9.9 9102\n");
        QVERIFY(vtest::writeFile(victim, victimBytes));
        // A second home file with the placeholder line shows that no file there receives the new
        // address.
        QVERIFY(vtest::writeFile(home.filePath(QStringLiteral("notes")), "tcp RDX-40xx 9102\n"));
        const QByteArray before("tcp RDX-40xx 9102\n");
        const QByteArray planted("tcp 10.6.6.6 9102\n");

        // Every variant starts with a script that records its arguments. Each row appends its
        // actions, and the common "exit 1" forces the put-back path.
        QByteArray copy = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_argsFile.toLocal8Bit() + "'\n";
        if (kind == QLatin1String("link-before")) {
            QVERIFY(QFile::link(victim, conf));
        } else if (kind == QLatin1String("folder-before")) {
            QVERIFY(QDir().mkdir(conf));
        } else if (kind == QLatin1String("fifo-before")) {
            // mkfifo makes a named pipe at the conf path; it must succeed with 0 for the row to
            // mean anything.
            QCOMPARE(::mkfifo(QFile::encodeName(conf).constData(), 0600), 0);
        } else if (kind == QLatin1String("link-during")) {
            QVERIFY(vtest::writeFile(conf, before));
            // During the copy the conf path ($3) is swapped for a symbolic link to the home file.
            copy += "rm -f \"$3\" && ln -s '" + victim.toLocal8Bit() + "' \"$3\"\n";
        } else if (kind == QLatin1String("file-during")) {
            QVERIFY(vtest::writeFile(conf, before));
            // During the copy the conf path is swapped for a new regular file holding the planted
            // line.
            copy += "rm -f \"$3\" && printf 'tcp 10.6.6.6 9102\\n' > \"$3\"\n";
        }
        copy += "exit 1\n";
        const QString program = m_tools.filePath(QStringLiteral("intruding-copy.sh"));
        QVERIFY(vtest::writeFile(program, copy));
        // The same script name is rewritten for each row, so the permissions are set in full each
        // time.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("VELMORA_PRIVILEGED_COPY", program.toLocal8Bit());

        const BackendConfOutcome got =
            answerOf([&](BackendConfJob &job) { return job.install(conf, QStringLiteral("10.0.0.9")); });
        QCOMPARE(got.result, result);
        QCOMPARE(!copyArguments().isEmpty(), copied);
        // Every row is a failure, whether a refusal or a put-back left undone.
        QVERIFY(backendConfFailed(got));
        const QString text = backendConfErrorText(got);
        // The message names the conf path and what stood there, for example the symbolic link in
        // the link rows.
        QVERIFY2(text.contains(conf), qPrintable(text));
        QVERIFY2(text.contains(found), qPrintable(text));
        if (result == BackendConfResult::CopyFailed)
            QVERIFY2(text.contains(conf + QStringLiteral(" 未能恢复原来的内容：")), qPrintable(text));

        // The other user's files as they were, and the name as the intruder left it.
        QCOMPARE(vtest::readFile(victim), victimBytes);
        QCOMPARE(vtest::readFile(home.filePath(QStringLiteral("notes"))), QByteArray("tcp RDX-40xx 9102\n"));
        // The home folder gains no entries, such as temporary files made beside a link target.
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{ QStringLiteral(".profile"), QStringLiteral("notes") }));
        // The conf path keeps whatever the row or the script put there; the step neither removes
        // nor replaces it.
        const QFileInfo entry(conf);
        if (kind.startsWith(QLatin1String("link")))
            QCOMPARE(entry.symLinkTarget(), victim);
        else if (kind == QLatin1String("folder-before"))
            QVERIFY(entry.isDir() && !entry.isSymLink());
        else if (kind == QLatin1String("file-during"))
            QCOMPARE(vtest::readFile(conf), planted);
        // QDir::System is included so a pipe is listed; only the conf name remains, with no
        // temporary file left in the shared folder.
        QCOMPARE(QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{ QStringLiteral("velmora_mfp.conf") });
    }

    // A step that ends while its copy still runs (the program closed while
    // pkexec asks for the password) stops the copy: the file goes back to
    // what it held, as the stored settings do.
    void stepEndedWhileCopying()
    {
        // A private folder keeps this test away from the configuration folder and the scripts in
        // m_tools.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray before("# velmora_mfp\ntcp 10.0.0.5 9102\n");
        const QString conf = dir.filePath(QStringLiteral("velmora_mfp.conf"));
        QVERIFY(vtest::writeFile(conf, before));
        const QString started = dir.filePath(QStringLiteral("started"));
        const QString program = dir.filePath(QStringLiteral("asking.sh"));
        // It stands for pkexec waiting for a password, at most 10 s.
        QVERIFY(vtest::writeFile(program, "#!/bin/sh\n: > '" + started.toLocal8Bit()
                                              + "'\nn=0\nwhile [ $n -lt 500 ]; do sleep 0.02; n=$((n+1)); done\n"));
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        qputenv("VELMORA_PRIVILEGED_COPY", program.toLocal8Bit());

        auto job = std::make_unique<BackendConfJob>();
        // install returns true once the copy has started; the rewrite has already happened, as the
        // next check shows.
        QVERIFY(job->install(conf, QStringLiteral("10.0.0.9")));
        // The file holds the new address before the copy ends, so only the job's own put-back can
        // restore it.
        QCOMPARE(vtest::readFile(conf), QByteArray("# velmora_mfp\ntcp 10.0.0.9 9102\n"));
        // Waiting for the marker ensures the script is running before the job is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 10000);
        // The copy is still in progress at this point, so the destruction below happens mid-copy.
        QVERIFY(job->isRunning());
        // Destroying a running job must stop the copy and put the old content back.
        job.reset();
        // The file holds exactly the bytes it had before install.
        QCOMPARE(vtest::readFile(conf), before);
    }
};

// The harness macro supplies main for this test class; the moc include provides the code for its
// slots.
VELMORA_TEST_MAIN(TestBackendConf)
#include "tst_backendconf.moc"
