#include "server/Servr_Print2_U.h"

// Placeholder: to be built.
void TServer_Print_frm::RzBitBtn4Click() {}
void TServer_Print_frm::BuildTestReport() {}
