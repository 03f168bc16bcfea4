#include "server/Servr_Print2_U.h"

// Placeholder: to be built.
void TServer_Print_frm::FormCreate() {}
void TServer_Print_frm::ListBox2DblClick() {}
void TServer_Print_frm::RzBitBtn6Click() {}
