#include "server/Servr_Print2_U.h"

// Placeholder: to be built.
bool TServer_Print_frm::OpenSettingsDatabase() { return false; }
void TServer_Print_frm::LoadPrinterRow() {}
void TServer_Print_frm::LoadServerSettings() {}
void TServer_Print_frm::RzBitBtn3Click() {}
void TServer_Print_frm::DBGridEh1DblClick() {}
