#pragma once

#include <QObject>
#include <memory>

#include "platform/net/TcpClient.h"

// One TCP client data module carries one outgoing report job: host 127.0.0.1 and port
// 8082 until the send sets its own.
class TDataModule_Print_Service final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDataModule_Print_Service)

  public:
    explicit TDataModule_Print_Service(QObject* owner = nullptr);
    ~TDataModule_Print_Service() override;

    std::unique_ptr<ruvo::net::TcpClient> IdTCPClient1;
};
