#include "server/Servr_Print2_U.h"

// Placeholder: to be built.
#include <QCloseEvent>
void TServer_Print_frm::SetUpTray() {}
void TServer_Print_frm::FormShow() {}
bool TServer_Print_frm::FormCloseQuery() { return ExitRequested == 1; }
void TServer_Print_frm::FormClose() {}
void TServer_Print_frm::RzBitBtn2Click() { hide(); }
void TServer_Print_frm::RzBitBtn5Click() {}
void TServer_Print_frm::RzBitBtn7Click() {}
void TServer_Print_frm::RzTrayIcon1LButtonDown() { show(); }
void TServer_Print_frm::k1Click() { show(); }
void TServer_Print_frm::N2Click() {}
void TServer_Print_frm::showEvent(QShowEvent* e) { visibleMirror_ = true; QWidget::showEvent(e); }
void TServer_Print_frm::hideEvent(QHideEvent* e) { visibleMirror_ = false; QWidget::hideEvent(e); }
void TServer_Print_frm::closeEvent(QCloseEvent* e) { e->ignore(); hide(); }
