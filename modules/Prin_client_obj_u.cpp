/*
 * Builds the print module's report component so that it prints silently, with no dialog and no
 * progress window, on a fixed preset printer name.
 */
#include "modules/Prin_client_obj_u.h"

TDataModule_Print_Obj::TDataModule_Print_Obj(QObject* owner)
    : QObject(owner), frxReport1(std::make_unique<ruvo::report::Report>()) {
    frxReport1->printOptions.ShowDialog = false;
    frxReport1->ShowProgress = false;
    frxReport1->printOptions.Printer = QStringLiteral("پيش فرض");
}

TDataModule_Print_Obj::~TDataModule_Print_Obj() = default;
