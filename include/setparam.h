#ifndef SETPARAM_H
#define SETPARAM_H

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

#include "jobsettings.h"
#include "settingsstore.h"

class QCloseEvent;
enum class Wait;
class QFileDialog;
class QSettings;
class QThread;
class AddTemplate;
class BackendConfJob;
class showLog;
struct BackendConfOutcome;
struct DeviceSettings;
struct PreviewOutcome;

namespace Ui {
class SetParam;
}

// Stays 0 and nothing reads it, the scan worker included: a job runs until
// its source is empty (on a flatbed, one page).
extern int page_to_scan;

// The preferences: the open scanner's options, the job settings, the per-user
// settings file with its templates, the network connection and the user log.
// Created once by the main window and shown application-modal; OK stores and
// programs, Cancel, Escape and the frame reload the stored values.
class SetParam : public QDialog
{
    Q_OBJECT

public:
    explicit SetParam(QWidget *parent = nullptr);
    ~SetParam() override;

    // The settings of a scan job, read straight from the form.
    JobSettings jobSettings() const;
    // The same, piece by piece, and the delay settings.
    void getDelayScanSetting(bool &b, int &delay_time);
    void getNameFormat(QString &nameb, QString &dateformat, bool &date, bool &time, int &serialnum,
                       bool &cover);
    void getImageConfig(bool &colordetection, float &gamma, bool &connect_mode, bool &b_rmgray,
                        int &filetype_index, QString &filepath, QString &IP, int &imagequality,
                        int &resolution, int &rotate, bool &imprevention, int &background_processing,
                        int &background_processing_sensitivity, int &background_processing_setting);

    // Device options.
    void GetDeviceParamValue();
    void setAllParam();

    // Settings store.
    void initSetting(QString model);
    void wirteDefaultConfig(QString model);
    void loadConfig(QString group);
    // False when nothing was stored: the settings file could not be written
    // (the user has been told), or the backend file is still being installed.
    // True, storing nothing, in a run without a settings folder of its own.
    bool wirteUserTemplateConfig(QString group);
    void loadwriteUserTemplatesList(QString model);

    // The backend file is being installed after a change of connection: the
    // dialog's buttons wait, and groupWritten follows.
    bool isApplyingConnection() const;
    // The program ends: a copy of the backend file that still waits is ended
    // and the file put back, so it keeps the connection that /etc/sane.d and
    // the stored settings keep.
    void abandonConnectionStep();

    // The store of the open model; null until opendevice.
    SettingsStore *settingsStore() const { return m_store.get(); }
    QString currentSettingGroup() const { return mSettingGroup; }
    QByteArray currentResolution() const { return mResolution; }

signals:
    // wirteUserTemplateConfig has stored the form in `group`, with the
    // connection the backend file really has (after its copy, when one ran).
    void groupWritten(const QString &group);

public slots:
    void reopendevice(const char *devname, QString model);
    void opendevice(const char *devname, QString model);
    void setDriverParam(const char *param_name, const char *value);
    // Escape: the same as Cancel and the frame.
    void reject() override;
    // A selection on the preview, in preview pixels at `inc` pixels per
    // millimetre, written into the area fields.
    void getSelectedRect(QRect rect, float inc);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_sure_clicked();
    void on_cancel_clicked();
    void on_resolution_gengel_slide_currentIndexChanged(int index);
    void on_m_selectpath_clicked();
    void on_template_add_clicked();
    void on_template_remove_clicked();
    void on_template_rename_clicked();
    void on_template_reset_clicked();
    void on_usertemplate_currentIndexChanged(int index);
    void on_default_setting_clicked();
    void on_paper_size_currentIndexChanged(int index);
    void on_showlog_clicked();
    void on_tabWidget_currentChanged(int index);
    void on_background_processing_currentIndexChanged(int index);
    void on_filetype_currentIndexChanged(int index);
    void on_mode_currentIndexChanged(int index);
    void on_gamma_set_valueChanged(int value);
    void on_gamma_value_valueChanged(double value);
    void on_IP_set_clicked();
    void on_USB_set_clicked();
    void on_preview_clicked();

private:
    // The form <-> file for every key of SettingsStore::formFields().
    SettingsValues formValues() const;
    void applyValues(const SettingsValues &values);
    QString storedText(const FormField &field) const;
    void applyStoredText(const FormField &field, const QString &text, const SettingsValues &values);
    DeviceSettings deviceSettings() const;
    QStringList templateEntries() const;
    QString selectedGroup() const;
    void reloadCurrentGroup();
    // The form into `group`, with whatever `alongside` stores, in one commit;
    // then the backend step when the connection changed. Answers as
    // wirteUserTemplateConfig does.
    bool storeForm(const QString &group, const std::function<void()> &alongside);
    // Commits the store; on failure tells the user which file and why.
    bool commitStore(Wait wait);
    // The current group's stored connection, radio buttons and address, in the form.
    void showStoredConnection();

    // A template write would send a new address to the backend file: it must
    // pass the same check as OK. Shows the error and returns false otherwise.
    bool templateAddressAcceptable(const QString &group);
    void reportBackendOutcome(const BackendConfOutcome &outcome);
    void connectionStepEnded(const BackendConfOutcome &outcome);
    void setConnectionStepRunning(bool running);
    void showDuplicateName(int position);
    // Add's and rename's name: the dialog started with `current`, its text
    // trimmed, refused (empty, after saying why) when reserved, listed already,
    // or when the address it would store fails OK's check. Empty also after Cancel.
    QString askTemplateName(const QString &current);
    void syncAddressField();

    Ui::SetParam *ui;
    qint64 m_curtime = 0;
    qint64 m_lasttime = 0;
    QByteArray mResolution;       // the resolution to program, decimal text
    QString mModel;
    QString mSettingGroup;
    QString mDefaultSettingGroup;
    QString m_file_path;
    QString m_IP;
    std::unique_ptr<SettingsStore> m_store;
    QSettings *mSettingConfig = nullptr;   // m_store's settings object
    QFileDialog *m_fileDialog = nullptr;
    AddTemplate *m_templateName = nullptr;
    showLog *m_showLog = nullptr;

    // ---- preview scan
    // The form's device settings, also kept in m_programmedSettings: every
    // programming of the device takes them from here, so that a preview can
    // program the last of them again once it is over.
    DeviceSettings settingsToProgram();
    void showPreviewOutcome(const PreviewOutcome &outcome);
    void holdFormForPreview(bool hold);
    std::unique_ptr<DeviceSettings> m_programmedSettings;
    QThread *m_previewThread = nullptr;

    // The connection step in flight: the group it stores into, and what the
    // group gets once the backend file is installed.
    BackendConfJob *m_backendConf = nullptr;
    QString m_connectionGroup;
    SettingsValues m_connectionValues;
    bool m_connectionBackToUsb = false;
    // The form's own buttons and lists that the copy disabled (they live as
    // long as the dialog); the others stay as they were.
    QList<QWidget *> m_lockedDuringCopy;
};

#endif // SETPARAM_H
