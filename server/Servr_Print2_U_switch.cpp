#include "server/Servr_Print2_U.h"

// Placeholder: to be built.
void TServer_Print_frm::RzCheckBox1Click() {}
void TServer_Print_frm::RzBitBtn1Click() {}
