#include "modules/Prin_client_ser_U.h"

TDataModule_Print_Service::TDataModule_Print_Service(QObject* owner)
    : QObject(owner), IdTCPClient1(std::make_unique<ruvo::net::TcpClient>()) {
    setObjectName(QStringLiteral("DataModule_Print_Service"));
    IdTCPClient1->Host = QStringLiteral("127.0.0.1");
    IdTCPClient1->Port = 8082;
}

TDataModule_Print_Service::~TDataModule_Print_Service() = default;
