#include "setparam.h"
#include "ui_setparam.h"

#include "addtemplate.h"
#include "backendconf.h"
#include "configdir.h"
#include "deviceoptions.h"
#include "namecheck.h"
#include "notify.h"
#include "previewscan.h"
#include "scannerowner.h"
#include "scanstate.h"
#include "showlog.h"
#include "userlog.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QSignalBlocker>
#include <QThread>

#include <functional>

int page_to_scan = 0;

namespace {
constexpr int kPrefixMaxLength = 100;
constexpr char kDefaultPrefix[] = "IMAGE";
constexpr int kStorageTab = 3;
constexpr int kPreviewTab = 2;
constexpr int kRemoveBackground = 1;
constexpr int kJpegFileType = 0;
constexpr int kColorDetectionModeEntry = 3;

// `path` when it is a folder, else the nearest folder above it; the home
// folder when nothing is named.
QString nearestExistingFolder(const QString &path)
{
    QString folder = QDir::cleanPath(path);
    if (folder.isEmpty())
        return QDir::homePath();
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

QString checkedText(const QAbstractButton *box)
{
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

QString positionText(const QComboBox *box)
{
    return QString::number(box->currentIndex());
}

QString areaText(double millimetres)
{
    return QString::fromLatin1(areaValueText(millimetres));
}

// A stored position outside the list is ignored: it would otherwise leave the
// list without a selection (or, for the paper sizes, point past the table).
// The device's own lists may stand without a selection (a single resolution,
// no known source), which is stored as -1 and restored as such.
enum class NoSelection { Ignored, Restored };
void applyPosition(QComboBox *box, const QString &text, NoSelection none = NoSelection::Ignored)
{
    const int position = text.toInt();
    if ((position >= 0 && position < box->count()) || (position == -1 && none == NoSelection::Restored))
        box->setCurrentIndex(position);
}

bool storedChecked(const QString &text)
{
    return text.toInt() == 1;
}

// Selects `index`, running the list's handler even when it was selected already,
// so that what depends on the selection is set up either way.
void selectRunningHandler(QComboBox *box, int index, const std::function<void(int)> &handler)
{
    if (box->currentIndex() == index)
        handler(index);
    else
        box->setCurrentIndex(index);
}

} // namespace

SetParam::SetParam(QWidget *parent) : QDialog(parent), ui(new Ui::SetParam)
{
    ui->setupUi(this);
    setFixedSize(size());
    ui->tabWidget->setCurrentIndex(0);

    m_file_path = QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/velmora-scan-image/");
    ui->pwd_edit->setText(m_file_path);
    ui->pwd_edit->setToolTip(m_file_path);

    m_fileDialog = new QFileDialog(this, QString(), QString(), QString());
    m_templateName = new AddTemplate(this);
    m_showLog = new showLog(this);

    ui->preview->hide();
    ui->fixed_sizesetting_preview->hide();
    m_curtime = 0;
    m_lasttime = 0;
    connect(ui->widget_preview_box, &PreviewBox::selected, this, &SetParam::getSelectedRect);

    ui->printerAddressLineEdit->setEnabled(false);
    ui->printerAddressLineEdit->setPlaceholderText(QStringLiteral("请输入扫描仪IP"));
    m_backendConf = new BackendConfJob(this);
    connect(m_backendConf, &BackendConfJob::finished, this, &SetParam::connectionStepEnded);
    // The address field follows the radio buttons however they change, also
    // when a stored network mode is loaded, so a restored address stays editable.
    connect(ui->IP_set, &QRadioButton::toggled, this, &SetParam::syncAddressField);
}

SetParam::~SetParam()
{
    // The preview's worker uses the device and reports to this dialog.
    if (m_previewThread) {
        m_previewThread->wait();
        scannerOwner().give(ScannerUse::Previewing);
    }
    delete ui;
}

// ---------------------------------------------------------------- job settings

void SetParam::getDelayScanSetting(bool &b, int &delay_time)
{
    b = ui->time_delay_b->isChecked();
    delay_time = ui->time_delay_value->value();
}

JobSettings SetParam::jobSettings() const
{
    JobSettings job;
    job.colorDetection = ui->mode->currentIndex() == kColorDetectionModeEntry;
    job.fileTypeIndex = ui->filetype->currentIndex();
    job.folder = ui->pwd_edit->text();
    job.gamma = static_cast<float>(ui->gamma_value->value());
    job.imageQuality = ui->image_quality_set->value();
    job.resolution = ui->resolution_gengel_slide->currentIndex() < 0
                         ? 0
                         : ui->resolution_gengel_slide->currentText().toInt();
    job.rotation = ui->rotate->currentIndex();
    job.imprevention = ui->imprevention->isChecked();
    job.backgroundProcessing = ui->background_processing->currentIndex();
    job.backgroundSensitivity = ui->background_processing_sensitivity->value();
    job.backgroundFill = ui->background_processing_setting->currentIndex();
    job.naming.prefix = ui->name_before->text();
    job.naming.dateFormat = ui->dateformat->currentText();
    job.naming.date = ui->image_date->isChecked();
    job.naming.time = ui->image_time->isChecked();
    job.naming.serial = ui->image_number->isChecked() ? ui->image_num_length->currentText().toInt() : 0;
    job.naming.cover = ui->image_cover->isChecked();
    return job;
}

void SetParam::getNameFormat(QString &nameb, QString &dateformat, bool &date, bool &time, int &serialnum,
                             bool &cover)
{
    const PageNameRules naming = jobSettings().naming;
    nameb = naming.prefix;
    dateformat = naming.dateFormat;
    date = naming.date;
    time = naming.time;
    serialnum = naming.serial;
    cover = naming.cover;
}

void SetParam::getImageConfig(bool &colordetection, float &gamma, bool &connect_mode, bool &b_rmgray,
                              int &filetype_index, QString &filepath, QString &IP, int &imagequality,
                              int &resolution, int &rotate, bool &imprevention, int &background_processing,
                              int &background_processing_sensitivity, int &background_processing_setting)
{
    const JobSettings job = jobSettings();
    colordetection = job.colorDetection;
    gamma = job.gamma;
    // The connection is the scanner's, not the job's: it comes along unused.
    connect_mode = ui->IP_set->isChecked();
    b_rmgray = true;
    filetype_index = job.fileTypeIndex;
    filepath = job.folder;
    IP = ui->printerAddressLineEdit->text();
    imagequality = job.imageQuality;
    resolution = job.resolution;
    rotate = job.rotation;
    imprevention = job.imprevention;
    background_processing = job.backgroundProcessing;
    background_processing_sensitivity = job.backgroundSensitivity;
    background_processing_setting = job.backgroundFill;
}

// ---------------------------------------------------------------- device options

void SetParam::opendevice(const char *devname, QString model)
{
    Q_UNUSED(devname);
    mModel = model;
    mSettingGroup = model;
    setWindowTitle(model);

    m_store.reset();
    mSettingConfig = nullptr;
    const QString path = SettingsStore::filePathFor(model);
    const OwnFolderCheck folder = ensureOwnFolder(QFileInfo(path).path());
    if (folder.usable) {
        m_store = std::make_unique<SettingsStore>(path, model);
        mSettingConfig = m_store->settings();
    } else {
        // Someone else's folder (or a link) would hand this user's settings,
        // and with them the save folder, to whoever made it. Reached from the
        // scanner search's end: not waited for.
        tellUser(QMessageBox::Critical, QStringLiteral("错误"),
                 QStringLiteral("设置文件夹 %1 不能使用：%2。\n本次运行不读取也不保存设置，扫描使用默认设置。")
                     .arg(QFileInfo(path).path(), folder.problem),
                 Wait::No);
    }

    GetDeviceParamValue();
    if (m_store)
        initSetting(model);
    else
        setAllParam();
}

void SetParam::reopendevice(const char *devname, QString model)
{
    Q_UNUSED(model);
    // The name may point into SANE's device list, which the worker's next
    // search frees: take a copy before anything else can run.
    const QByteArray name(devname ? devname : "");
    qDebug() << "reopen device" << name;
    // Only for the hand-shake that lent the handle (or an idle scanner): an
    // answer the job stopped waiting for must not open a device under it.
    const ScannerUse use = scannerOwner().state();
    if (use != ScannerUse::Reopening && use != ScannerUse::Idle) {
        qWarning() << "reopen refused: the scanner is in use";
        reopendev = true;
        return;
    }
    SANE_Handle opened = nullptr;
    if (!name.isEmpty())
        reopenAndProgram(&opened, name, settingsToProgram());
    // The handle goes to whoever lent the scanner for this answer; should the
    // hand-shake have ended meanwhile, the device is nobody's and is closed.
    if (!scannerOwner().setDevice(use, opened) && opened)
        sane_close(opened);
    reopendev = true;
}

void SetParam::GetDeviceParamValue()
{
    const DeviceOptionLists lists = readDeviceOptions(scannerOwner().device(ScannerUse::Idle));

    if (lists.hasMode) {
        ui->mode->clear();
        ui->mode->addItems(lists.modeView);
        ui->mode->setCurrentIndex(lists.modeSelected);
    }
    if (lists.hasResolution) {
        ui->resolution_gengel_slide->clear();
        ui->resolution_gengel_slide->addItems(lists.resolutions);
        mResolution = lists.currentResolution;
    }
    if (lists.hasSource) {
        ui->source->clear();
        ui->source->addItems(lists.sourceView);
        ui->source->setCurrentIndex(lists.sourceSelected);
    }

    const auto applyRange = [](QDoubleSpinBox *field, QDoubleSpinBox *copy, const OptionRange &range,
                               bool valueAtMax) {
        if (!range.present)
            return;
        field->setRange(range.min, range.max);
        copy->setRange(range.min, range.max);
        field->setSingleStep(0.1);
        field->setValue(valueAtMax ? range.max : range.min);
    };
    applyRange(ui->tl_x, ui->offset_x, lists.tlx, false);
    applyRange(ui->tl_y, ui->offset_y, lists.tly, false);
    applyRange(ui->br_x, ui->preview_widget, lists.brx, true);
    applyRange(ui->br_y, ui->preview_height, lists.bry, true);

    // Entry 1 even when the device lists a single resolution: the list then
    // ends without a selection, nothing is sent for "resolution" and the
    // device keeps the one it has until the user picks the entry.
    selectRunningHandler(ui->resolution_gengel_slide, kResolutionEntryAfterRead,
                         [this](int i) { on_resolution_gengel_slide_currentIndexChanged(i); });
    // A list that was empty already sends no change signal: the device's
    // current value must not survive as the resolution of a list without one.
    if (ui->resolution_gengel_slide->currentIndex() < 0)
        mResolution.clear();
    selectRunningHandler(ui->paper_size, kPaperSizeA4,
                         [this](int i) { on_paper_size_currentIndexChanged(i); });
}

DeviceSettings SetParam::deviceSettings() const
{
    DeviceSettings settings;
    settings.sourceText = ui->source->currentText();
    settings.modeText = ui->mode->currentText();
    settings.brightness = ui->brightness->value();
    settings.contrast = ui->contrast->value();
    settings.paperSizeIndex = ui->paper_size->currentIndex();
    settings.tlx = ui->tl_x->value();
    settings.tly = ui->tl_y->value();
    settings.brx = ui->br_x->value();
    settings.bry = ui->br_y->value();
    settings.resolution = mResolution;
    return settings;
}

void SetParam::setAllParam()
{
    // Nobody else may be using the device meanwhile: the commands that reach
    // here while a job or a preview runs are refused before they do.
    if (!scannerOwner().isIdle()) {
        qWarning() << "device not programmed: the scanner is in use";
        return;
    }
    programDevice(scannerOwner().device(ScannerUse::Idle), settingsToProgram());
}

void SetParam::setDriverParam(const char *param_name, const char *value)
{
    if (!param_name || !value)
        return;
    setDeviceOption(scannerOwner().device(ScannerUse::Idle), param_name, QByteArray(value));
}

void SetParam::on_paper_size_currentIndexChanged(int index)
{
    ui->fixed_sizesetting->setEnabled(index == kPaperSizeCustom);

    const auto limitsOf = [](const QDoubleSpinBox *field) {
        OptionRange range;
        range.present = true;
        range.min = field->minimum();
        range.max = field->maximum();
        return range;
    };
    AreaLimits limits;
    limits.tlx = limitsOf(ui->tl_x);
    limits.tly = limitsOf(ui->tl_y);
    limits.brx = limitsOf(ui->br_x);
    limits.bry = limitsOf(ui->br_y);
    ScanArea area;
    if (!paperPresetArea(ui->paper_size->currentText(), limits, &area))
        return;
    ui->tl_x->setValue(area.tlx);
    ui->tl_y->setValue(area.tly);
    ui->br_x->setValue(area.brx);
    ui->br_y->setValue(area.bry);
}

void SetParam::on_resolution_gengel_slide_currentIndexChanged(int index)
{
    mResolution = index < 0 ? QByteArray() : ui->resolution_gengel_slide->itemText(index).toUtf8();
}

// ---------------------------------------------------------------- settings store

QString SetParam::storedText(const FormField &field) const
{
    QWidget *widget = findChild<QWidget *>(field.widget);
    switch (field.kind) {
    case FormValueKind::DeviceList:
    case FormValueKind::List:
        if (auto *box = qobject_cast<QComboBox *>(widget))
            return positionText(box);
        break;
    case FormValueKind::Checked:
    case FormValueKind::Network:
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            return checkedText(button);
        break;
    case FormValueKind::Prefix:
    case FormValueKind::Folder:
    case FormValueKind::Address:
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            return edit->text();
        break;
    case FormValueKind::Number:
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget))
            return QString::number(slider->value());
        break;
    case FormValueKind::Millimetres:
        if (auto *spin = qobject_cast<QDoubleSpinBox *>(widget))
            return areaText(spin->value());
        break;
    }
    qWarning() << "preferences: no widget" << field.widget << "for" << field.key;
    return QString();
}

void SetParam::applyStoredText(const FormField &field, const QString &text, const SettingsValues &values)
{
    QWidget *widget = findChild<QWidget *>(field.widget);
    switch (field.kind) {
    case FormValueKind::DeviceList:
    case FormValueKind::List:
        if (auto *box = qobject_cast<QComboBox *>(widget)) {
            applyPosition(box, text,
                          field.kind == FormValueKind::DeviceList ? NoSelection::Restored : NoSelection::Ignored);
            return;
        }
        break;
    case FormValueKind::Checked:
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            button->setChecked(storedChecked(text));
            return;
        }
        break;
    case FormValueKind::Network: {
        // Only a stored 1 or 0 picks a button; anything else leaves them.
        const int mode = text.toInt();
        if (mode == 1)
            ui->IP_set->setChecked(true);
        if (mode == 0)
            ui->USB_set->setChecked(true);
        return;
    }
    case FormValueKind::Prefix:
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            // A hand-edited file must not name pages outside the save folder,
            // or after characters the file system refuses: OK's check applies.
            if (fileNameFormatIsEnabled(text, nullptr, kPrefixMaxLength)) {
                edit->setText(text);
            } else {
                qWarning() << "preferences: stored prefix refused, the default used:" << text;
                edit->setText(QString::fromLatin1(kDefaultPrefix));
            }
            return;
        }
        break;
    case FormValueKind::Folder: {
        QString folder = text;
        if (folder.startsWith(QLatin1String("HOME")))
            folder.replace(0, 4, QString::fromLocal8Bit(qgetenv("HOME")));
        // The address travels with the folder: a group without a folder leaves both.
        m_IP = values.value(QStringLiteral("IP"));
        ui->printerAddressLineEdit->setText(m_IP);
        ui->pwd_edit->setText(folder);
        ui->pwd_edit->setToolTip(folder);
        m_file_path = folder + QLatin1Char('/');
        return;
    }
    case FormValueKind::Address:
        return;   // put back with the folder
    case FormValueKind::Number:
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget)) {
            slider->setValue(text.toInt());
            return;
        }
        break;
    case FormValueKind::Millimetres:
        if (auto *spin = qobject_cast<QDoubleSpinBox *>(widget)) {
            spin->setValue(text.toDouble());
            return;
        }
        break;
    }
    qWarning() << "preferences: no widget" << field.widget << "for" << field.key;
}

SettingsValues SetParam::formValues() const
{
    SettingsValues values;
    for (const FormField &field : SettingsStore::formFields())
        values.insert(field.key, storedText(field));
    return values;
}

void SetParam::applyValues(const SettingsValues &values)
{
    // Setting a widget runs the form's own reactions; a paper-size preset
    // fills the area fields, so the table puts the stored area after it.
    for (const FormField &field : SettingsStore::formFields()) {
        const QString text = values.value(field.key);
        if (text.isEmpty() && !field.appliedWhenEmpty)
            continue;
        applyStoredText(field, text, values);
    }
    syncAddressField();
}

void SetParam::initSetting(QString model)
{
    if (!m_store)
        return;
    wirteDefaultConfig(model);

    {
        // Only a second scanner announced in one run would find entries here.
        const QSignalBlocker blocker(ui->usertemplate);
        while (ui->usertemplate->count() > 1)
            ui->usertemplate->removeItem(ui->usertemplate->count() - 1);
    }
    const QString indexText = m_store->storedIndexText();
    if (!indexText.isEmpty())
        ui->usertemplate->addItems(m_store->storedTemplateNames());

    // An index past the end of the list can only come from a hand-edited file:
    // the working set is the safe choice then.
    const int index = indexText.toInt();
    if (index > 0 && index < ui->usertemplate->count()) {
        ui->usertemplate->setCurrentIndex(index);
        mSettingGroup = ui->usertemplate->itemText(index);
    } else {
        mSettingGroup = mModel;
    }
    loadConfig(mSettingGroup);
    setAllParam();
}

void SetParam::wirteDefaultConfig(QString model)
{
    mDefaultSettingGroup = model + QStringLiteral("default");
    if (!m_store || m_store->hasCurrentVersion())
        return;
    m_store->writeFirstRun(formValues());
    // Reached at start-up from the scanner search's end: not waited for.
    commitStore(Wait::No);
    setAllParam();
}

void SetParam::loadConfig(QString group)
{
    if (!m_store)
        return;
    applyValues(m_store->readGroup(group));
}

bool SetParam::wirteUserTemplateConfig(QString group)
{
    return storeForm(group, nullptr);
}

bool SetParam::storeForm(const QString &group, const std::function<void()> &alongside)
{
    if (!m_store)
        return true;   // a run without a settings folder of the user's own stores nothing
    if (group.isEmpty() || m_backendConf->isRunning())
        return false;
    const QString previousAddress = m_store->readText(group, QStringLiteral("IP"));
    const QString previousModeText = m_store->readText(group, QStringLiteral("connect_mode"));
    const int previousMode = previousModeText.toInt();
    const bool usb = ui->USB_set->isChecked();
    const bool network = ui->IP_set->isChecked();
    const QString address = ui->printerAddressLineEdit->text();

    const SettingsValues values = formValues();
    const ConnectionChange change = connectionChange(previousMode, previousAddress, usb, network, address);
    // Until the backend file is installed the group keeps the connection that
    // is: after a failure the next OK tries again, and a program that ends
    // while pkexec still asks has claimed nothing.
    SettingsValues now = values;
    if (change != ConnectionChange::None) {
        now.insert(QStringLiteral("connect_mode"), previousModeText);
        now.insert(QStringLiteral("IP"), previousAddress);
    }
    m_store->writeGroup(group, now);
    if (alongside)
        alongside();
    if (!commitStore(Wait::ForAnswer))
        return false;
    if (change == ConnectionChange::None) {
        emit groupWritten(group);
        return true;
    }
    m_connectionGroup = group;
    m_connectionValues = values;
    if (change == ConnectionChange::BackToUsb)
        m_connectionValues.insert(QStringLiteral("IP"), QString());
    m_connectionBackToUsb = change == ConnectionChange::BackToUsb;
    setConnectionStepRunning(true);
    m_backendConf->start(previousMode, previousAddress, usb, network, address);
    return true;
}

bool SetParam::commitStore(Wait wait)
{
    QString reason;
    if (m_store->commit(&reason))
        return true;
    if (reason.isEmpty())
        reason = QStringLiteral("原因不明");
    tellUser(QMessageBox::Critical, QStringLiteral("错误"),
             QStringLiteral("设置未能保存：无法写入文件 %1\n原因：%2").arg(m_store->path(), reason), wait,
             isVisible() ? this : nullptr);
    return false;
}

void SetParam::connectionStepEnded(const BackendConfOutcome &outcome)
{
    setConnectionStepRunning(false);
    if (backendConfFailed(outcome)) {
        // The backend file and the stored group keep the old connection: so
        // does the form, or every later OK would try (and fail) again.
        showStoredConnection();
    } else {
        m_store->writeGroup(m_connectionGroup, m_connectionValues);
        // Reached when the copy ends, from the event loop: not waited for.
        if (commitStore(Wait::No)) {
            if (m_connectionBackToUsb)
                ui->printerAddressLineEdit->clear();
        } else {
            // The form keeps what was entered, for OK once the file can be written.
            show();
        }
    }
    reportBackendOutcome(outcome);
    emit groupWritten(m_connectionGroup);
}

void SetParam::showStoredConnection()
{
    const QString mode = m_store->readText(mSettingGroup, QStringLiteral("connect_mode"));
    if (mode.toInt() == 1)
        ui->IP_set->setChecked(true);
    else
        ui->USB_set->setChecked(true);
    m_IP = m_store->readText(mSettingGroup, QStringLiteral("IP"));
    ui->printerAddressLineEdit->setText(m_IP);
    syncAddressField();
}

void SetParam::setConnectionStepRunning(bool running)
{
    if (!running) {
        for (QWidget *w : std::as_const(m_lockedDuringCopy))
            w->setEnabled(true);
        m_lockedDuringCopy.clear();
        return;
    }
    // Nothing that stores, reloads or switches the form may run meanwhile, nor
    // a preview: its end gives OK back, which must wait for the copy, and a
    // copy that ended during the preview would give OK back to program the
    // device under the preview's reads.
    for (QWidget *w : std::initializer_list<QWidget *>{ ui->sure, ui->cancel, ui->default_setting, ui->template_add,
                                                         ui->template_remove, ui->template_rename, ui->template_reset,
                                                         ui->usertemplate, ui->m_selectpath, ui->showlog,
                                                         ui->preview }) {
        if (w->isEnabled()) {
            w->setEnabled(false);
            m_lockedDuringCopy.append(w);
        }
    }
}

bool SetParam::isApplyingConnection() const
{
    return m_backendConf->isRunning();
}

void SetParam::abandonConnectionStep()
{
    if (!m_backendConf->isRunning())
        return;
    m_backendConf->abandon();
    setConnectionStepRunning(false);
}

void SetParam::reportBackendOutcome(const BackendConfOutcome &outcome)
{
    // Not waited for: this runs when the copy ends, from the event loop.
    switch (outcome.result) {
    case BackendConfResult::Installed:
        tellUser(QMessageBox::Information, QStringLiteral("注意"), QStringLiteral("请重启扫描软件"), Wait::No);
        break;
    case BackendConfResult::NoNetworkLine:
    case BackendConfResult::WriteFailed:
    case BackendConfResult::NotPlainFile:
    case BackendConfResult::CopyFailed:
    case BackendConfResult::InvalidAddress:
        tellUser(QMessageBox::Critical, QStringLiteral("错误"), backendConfErrorText(outcome), Wait::No);
        break;
    case BackendConfResult::NothingToDo:
    case BackendConfResult::Unchanged:
        break;
    }
}

void SetParam::loadwriteUserTemplatesList(QString model)
{
    if (!m_store)
        return;
    const QString indexText = m_store->storedIndexText();
    if (indexText.isEmpty())
        return;
    const QStringList elements = m_store->storedListElements();
    ui->usertemplate->clear();
    ui->usertemplate->addItems(elements);
    const int index = indexText.toInt();
    if (index > 0 && index < ui->usertemplate->count()) {
        ui->usertemplate->setCurrentIndex(index);
        mSettingGroup = ui->usertemplate->itemText(index);
    } else {
        mSettingGroup = model;
    }
    loadConfig(mSettingGroup);
}

QStringList SetParam::templateEntries() const
{
    QStringList entries;
    for (int i = 0; i < ui->usertemplate->count(); ++i)
        entries.append(ui->usertemplate->itemText(i));
    return entries;
}

QString SetParam::selectedGroup() const
{
    const int index = ui->usertemplate->currentIndex();
    return index <= 0 ? mModel : ui->usertemplate->itemText(index);
}

void SetParam::showDuplicateName(int position)
{
    tellUser(QMessageBox::Information, QStringLiteral("提示"),
             QStringLiteral("和第%1个模板重名，请重新设置").arg(position), Wait::ForAnswer);
}

bool SetParam::templateAddressAcceptable(const QString &group)
{
    const QString address = ui->printerAddressLineEdit->text();
    const ConnectionChange change =
        connectionChange(m_store->readText(group, QStringLiteral("connect_mode")).toInt(),
                         m_store->readText(group, QStringLiteral("IP")), ui->USB_set->isChecked(),
                         ui->IP_set->isChecked(), address);
    if (change != ConnectionChange::NewAddress || isValidScannerAddress(address))
        return true;
    tellUser(QMessageBox::Information, QStringLiteral("错误"), QStringLiteral("请输入正确格式的IP"),
             Wait::ForAnswer, this);
    return false;
}

QString SetParam::askTemplateName(const QString &current)
{
    if (current.isEmpty())
        m_templateName->clearLineEdit();
    else
        m_templateName->setLineEdit(current);
    m_templateName->exec();
    // Blanks around a name would make two templates look the same.
    const QString name = m_templateName->getTemplateName().trimmed();
    if (name.isEmpty())
        return QString();
    if (m_store->isReservedName(name)) {
        tellUser(QMessageBox::Information, QStringLiteral("提示"),
                 QStringLiteral("模板名称“%1”为保留名称，请重新设置").arg(name), Wait::ForAnswer);
        return QString();
    }
    if (const int position = SettingsStore::clashPosition(templateEntries(), name)) {
        showDuplicateName(position);
        return QString();
    }
    if (!templateAddressAcceptable(name))
        return QString();
    return name;
}

void SetParam::on_template_add_clicked()
{
    if (!m_store)
        return;
    const QString name = askTemplateName(QString());
    if (name.isEmpty())
        return;

    // The entry is listed once its group and the list are stored: a template
    // the file does not hold must not be offered.
    if (!storeForm(name, [this, &name]() { m_store->appendTemplateName(name); }))
        return;
    ui->usertemplate->addItem(name);
    if (ui->usertemplate->count() > 1) {
        ui->template_remove->setEnabled(true);
        ui->template_rename->setEnabled(true);
    }
}

void SetParam::on_template_remove_clicked()
{
    const int position = ui->usertemplate->currentIndex();
    if (!m_store || position <= 0)
        return;
    QStringList entries = templateEntries();
    entries.removeAt(position);
    m_store->removeTemplateGroup(ui->usertemplate->itemText(position));
    m_store->writeTemplateList(entries, 0);
    // A template the file still holds stays listed and selected.
    if (!commitStore(Wait::ForAnswer))
        return;
    ui->usertemplate->setCurrentIndex(0);
    ui->usertemplate->removeItem(position);
}

void SetParam::on_template_rename_clicked()
{
    const int position = ui->usertemplate->currentIndex();
    if (!m_store || position <= 0)
        return;
    const QString oldName = ui->usertemplate->itemText(position);
    const QString newName = askTemplateName(oldName);
    if (newName.isEmpty())
        return;

    QStringList entries = templateEntries();
    entries[position] = newName;
    // The old name stays listed and current until the new group, the old
    // group's removal and the list are stored together.
    const QString previousGroup = mSettingGroup;
    mSettingGroup = newName;
    if (!storeForm(newName, [this, &oldName, &entries, position]() {
            m_store->removeTemplateGroup(oldName);
            m_store->writeTemplateList(entries, position);
        })) {
        mSettingGroup = previousGroup;
        return;
    }
    // A rename is no switch: the list reacts to index changes only.
    ui->usertemplate->setItemText(position, newName);
}

void SetParam::on_template_reset_clicked()
{
    if (!m_store || ui->usertemplate->count() <= 1)
        return;
    for (int i = ui->usertemplate->count() - 1; i >= 1; --i)
        m_store->removeTemplateGroup(ui->usertemplate->itemText(i));
    m_store->resetTemplateList();
    if (!commitStore(Wait::ForAnswer))
        return;
    ui->usertemplate->setCurrentIndex(0);
    while (ui->usertemplate->count() > 1)
        ui->usertemplate->removeItem(ui->usertemplate->count() - 1);
}

void SetParam::on_usertemplate_currentIndexChanged(int index)
{
    if (!m_store || index < 0)
        return;
    mSettingGroup = index == 0 ? mModel : ui->usertemplate->itemText(index);
    loadConfig(mSettingGroup);
    m_store->setStoredIndex(index);
    // Also reached from start-up, at the scanner search's end: not waited for.
    commitStore(Wait::No);
    setAllParam();
}

void SetParam::on_default_setting_clicked()
{
    if (!m_store || mDefaultSettingGroup.isEmpty())
        return;
    loadConfig(mDefaultSettingGroup);
}

// ---------------------------------------------------------------- OK, Cancel, closing

void SetParam::on_sure_clicked()
{
    QString message;
    if (!fileNameFormatIsEnabled(ui->name_before->text(), &message, kPrefixMaxLength)) {
        ui->tabWidget->setCurrentIndex(kStorageTab);
        tellUser(QMessageBox::Information, QStringLiteral("提示"), message, Wait::ForAnswer);
        return;
    }
    if (ui->IP_set->isChecked() && !isValidScannerAddress(ui->printerAddressLineEdit->text())) {
        tellUser(QMessageBox::Information, QStringLiteral("错误"), QStringLiteral("请输入正确格式的IP"),
                 Wait::ForAnswer, this);
        return;
    }
    // OK programs the device: not under a job or a preview. The dialog stays
    // open with the edits, for OK once the scanner is free.
    QString refusal;
    if (!scannerOwner().isIdle(&refusal)) {
        tellUser(QMessageBox::Information, QStringLiteral("提示"), refusal, Wait::ForAnswer, this);
        return;
    }
    // Stored before the dialog goes: when the file cannot be written the user
    // is told and the dialog stays with everything entered.
    if (!wirteUserTemplateConfig(selectedGroup()))
        return;
    // hide(), not close(): closing would reload the stored values over the edits.
    hide();
    setAllParam();
}

void SetParam::on_cancel_clicked()
{
    close();
}

void SetParam::closeEvent(QCloseEvent *event)
{
    // While the backend file is being installed the form is what gets stored;
    // while a preview reads, the main window must not become usable and start
    // a job on the busy device.
    if (isApplyingConnection() || m_previewThread) {
        event->ignore();
        return;
    }
    reloadCurrentGroup();
    event->accept();
}

void SetParam::reject()
{
    if (isApplyingConnection() || m_previewThread)
        return;
    // Escape never reaches closeEvent: throw the edits away here as well.
    reloadCurrentGroup();
    QDialog::reject();
}

void SetParam::reloadCurrentGroup()
{
    if (m_store)
        loadConfig(mSettingGroup);
}

void SetParam::on_m_selectpath_clicked()
{
    m_fileDialog->setWindowTitle(tr("浏览文件夹"));
    m_fileDialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_fileDialog->setFileMode(QFileDialog::Directory);
    m_fileDialog->setOption(QFileDialog::ShowDirsOnly, true);
    m_fileDialog->setViewMode(QFileDialog::Detail);
    // Opens where the pages go now; a folder not made yet (the first job makes
    // it) opens at the nearest one that exists.
    m_fileDialog->setDirectory(nearestExistingFolder(ui->pwd_edit->text()));
    if (m_fileDialog->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = m_fileDialog->selectedFiles();
    if (chosen.isEmpty())
        return;
    ui->pwd_edit->setText(chosen.first());
    ui->pwd_edit->setToolTip(chosen.first());
}

void SetParam::on_showlog_clicked()
{
    const QString path = userLogPath();
    if (!QFileInfo::exists(path)) {
        tellUser(QMessageBox::Critical, QStringLiteral("提示"), QStringLiteral("没有可查看的日志"),
                 Wait::ForAnswer);
        return;
    }
    m_showLog->showUserLog(path);
    m_showLog->exec();
}

// ---------------------------------------------------------------- small slots

void SetParam::on_tabWidget_currentChanged(int index)
{
    ui->preview->setVisible(index == kPreviewTab);
}

void SetParam::on_background_processing_currentIndexChanged(int index)
{
    ui->background_widget->setEnabled(index == kRemoveBackground);
}

void SetParam::on_filetype_currentIndexChanged(int index)
{
    ui->widget_quality->setEnabled(index == kJpegFileType);
}

void SetParam::on_mode_currentIndexChanged(int)
{
}

void SetParam::on_gamma_set_valueChanged(int value)
{
    // Setting the field, even to the value it holds, rewrites its text: while
    // the user types "1.35" the echo of "1" would turn the text into "1.00".
    if (qRound(ui->gamma_value->value() * 100.0) != value)
        ui->gamma_value->setValue(value / 100.0);
}

void SetParam::on_gamma_value_valueChanged(double value)
{
    ui->gamma_set->setValue(qRound(value * 100.0));
}

void SetParam::on_IP_set_clicked()
{
    ui->printerAddressLineEdit->setEnabled(true);
}

void SetParam::on_USB_set_clicked()
{
    ui->printerAddressLineEdit->setEnabled(false);
}

void SetParam::syncAddressField()
{
    ui->printerAddressLineEdit->setEnabled(ui->IP_set->isChecked());
}

// ---------------------------------------------------------------- preview scan

namespace {
constexpr int kImageSettingsTab = 1;
} // namespace

DeviceSettings SetParam::settingsToProgram()
{
    const DeviceSettings settings = deviceSettings();
    m_programmedSettings = std::make_unique<DeviceSettings>(settings);
    return settings;
}

void SetParam::on_preview_clicked()
{
    if (ui->paper_size->currentIndex() != kPaperSizeCustom) {
        tellUser(QMessageBox::Critical, QStringLiteral("提示"), QStringLiteral("请先设置扫描范围为“自定义”"),
                 Wait::ForAnswer, this);
        ui->tabWidget->setCurrentIndex(kImageSettingsTab);
        return;
    }
    m_curtime = previewClockSeconds();
    if (m_lasttime != 0 && m_curtime - m_lasttime <= 0) {
        tellUser(QMessageBox::Critical, QStringLiteral("提示"), QStringLiteral("请勿频繁点击"), Wait::ForAnswer, this);
        return;
    }
    if (m_previewThread) {
        m_lasttime = previewClockSeconds();
        return;
    }
    QString refusal;
    if (!scannerOwner().take(ScannerUse::Previewing, &refusal)) {
        tellUser(QMessageBox::Critical, QStringLiteral("提示"), refusal, Wait::ForAnswer, this);
        return;
    }
    // Read only once the preview holds it: nobody else may change it meanwhile.
    const SANE_Handle handle = scannerOwner().device(ScannerUse::Previewing);
    if (!handle) {
        scannerOwner().give(ScannerUse::Previewing);
        m_lasttime = previewClockSeconds();
        return;
    }

    // The whole area the device allows: the area fields' ranges are its ranges.
    ScanArea whole;
    whole.tlx = ui->tl_x->minimum();
    whole.brx = ui->br_x->maximum();
    whole.tly = ui->tl_y->minimum();
    whole.bry = ui->br_y->maximum();
    std::shared_ptr<const DeviceSettings> restore;
    if (m_programmedSettings)
        restore = std::make_shared<const DeviceSettings>(*m_programmedSettings);
    auto outcome = std::make_shared<PreviewOutcome>();

    // The device is read on a worker so the window keeps painting; nothing in
    // the dialog can be used until the preview is over, since every button and
    // list could reach the device.
    holdFormForPreview(true);
    m_previewThread = QThread::create([handle, whole, restore, outcome]() {
        *outcome = runPreviewScan(handle, whole, restore.get());
    });
    m_previewThread->setParent(this);
    connect(m_previewThread, &QThread::finished, this, [this, outcome]() { showPreviewOutcome(*outcome); });
    m_previewThread->start();
}

void SetParam::showPreviewOutcome(const PreviewOutcome &outcome)
{
    m_previewThread->wait();
    m_previewThread->deleteLater();
    m_previewThread = nullptr;
    scannerOwner().give(ScannerUse::Previewing);
    holdFormForPreview(false);

    if (!outcome.image.isNull()) {
        QImage image = outcome.image;
        ui->widget_2->setMaxHeight(outcome.heightMm);
        ui->widget_preview_box->setImage(image);
    }
    m_lasttime = previewClockSeconds();
    if (!outcome.message.isEmpty()) {
        // Reached from the worker's end: not waited for.
        tellUser(QMessageBox::Critical, QStringLiteral("提示"), outcome.message, Wait::No, this);
    }
}

void SetParam::holdFormForPreview(bool hold)
{
    // The pages, not the tab bar: the form's style sheet gives a disabled tab
    // no width, so a disabled bar would lose its tabs.
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        ui->tabWidget->widget(i)->setEnabled(!hold);
    for (QPushButton *button : { ui->default_setting, ui->preview, ui->sure, ui->cancel })
        button->setEnabled(!hold);
}

void SetParam::getSelectedRect(QRect rect, float inc)
{
    const auto millimetres = [inc](int pixels) { return float(pixels) / inc; };
    ui->tl_x->setValue(millimetres(rect.left()));
    ui->tl_y->setValue(millimetres(rect.top()));
    ui->br_x->setValue(millimetres(rect.width()));
    ui->br_y->setValue(millimetres(rect.height()));
    ui->offset_x->setValue(millimetres(rect.left()));
    ui->offset_y->setValue(millimetres(rect.top()));
    ui->preview_widget->setValue(millimetres(rect.width()));
    ui->preview_height->setValue(millimetres(rect.height()));
}
