#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "ApplicationSupport/Rtti.h"
#include "station/MainFormLayout.h"

namespace mirun {

// The station's one main window and the owner of the proofing workflow. Created by the splash
// form when it closes; closing it ends the process.
class TMainForm : public QWidget, public RttiObject, public TMainFormControls {
    Q_OBJECT

  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    const RttiClass& ClassType() const override;

    void FormCreate();
    void FormShow();
    void FormClose();
    void SystemSetting1Click();

    // What closing the form calls; TerminateApplication unless replaced.
    void SetTerminateCall(std::function<void()> call);

    const std::string& CurrentApplicationVersion() const { return FCurrentApplicationVersion; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    std::string FCurrentApplicationVersion;
    // Milliseconds of a monotonic clock: the last laser-code check and registration click.
    std::int64_t FLastValidateLaserTick = 0;
    std::int64_t FLastTick = 0;
    std::function<void()> terminate_;
};

// The process-wide main form, once the splash has created it.
extern QPointer<TMainForm> MainForm;

}  // namespace mirun
