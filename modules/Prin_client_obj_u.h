#pragma once

#include <QObject>
#include <memory>

#include "platform/report/Report.h"

// One report data module prints one received report job: its report component prints
// without a dialog or a progress window, on the preset printer name unless told another.
class TDataModule_Print_Obj final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDataModule_Print_Obj)

  public:
    explicit TDataModule_Print_Obj(QObject* owner = nullptr);
    ~TDataModule_Print_Obj() override;

    std::unique_ptr<ruvo::report::Report> frxReport1;
};
