#include "server/Servr_Print2_U.h"

// Placeholder: to be built.
void TServer_Print_frm::RzCheckBox2Click() {}
std::int32_t RoutePrint(ruvo::report::Report&) { return 0; }
void TServer_Print_frm::SendReportToServer(ruvo::report::Report&) {}
