#include "server/Servr_Print2_U.h"

// Placeholder: to be built.
#include "platform/system/ExclusiveFile.h"
#include "platform/net/TcpServer.h"
void TServer_Print_frm::IdTCPServer1Execute(ruvo::net::Connection&) {}
std::unique_ptr<ruvo::sys::ExclusiveFile> CreateTempFile(QByteArray&, bool) { return nullptr; }
void TextFileHook(const char*, int, int) {}
void TServer_Print_frm::PostJobLog(std::int32_t, std::int32_t, const QString&, const QString&) {}
void TServer_Print_frm::PostErrorForPrint() {}
