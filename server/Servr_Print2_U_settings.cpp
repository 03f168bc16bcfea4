// The settings database: the file prn_srv_set1 beside the executable with the list of print
// servers (table printer, edited only through the grid and its navigator) and this
// machine's server settings (table srv_seting, one row).

#include <QCheckBox>
#include <QColor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <exception>

#include "platform/store/Database.h"
#include "platform/system/PortText.h"
#include "platform/system/Trim.h"
#include "platform/ui/DBNavigator.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TableModel.h"
#include "server/Log.h"
#include "server/Servr_Print2_U.h"

using ruvo::store::FieldDef;
using ruvo::store::FieldType;

namespace {

// Column types as the file declares them (what `sqlite3 prn_srv_set1 .schema` shows):
// text of n characters is TEXT(n), integers INTEGER, booleans BOOLEAN (stored as 0/1).
// Opening a table checks each column's declared type against these, so a column retyped
// by hand (say Port TEXT, or A INTEGER) fails the open instead of being misread.
std::vector<FieldDef> PrinterFields() {
    return {
        {QStringLiteral("Nam"), FieldType::WideText, 40, QStringLiteral("نام چاپگر")},
        {QStringLiteral("IP"), FieldType::WideText, 20, QString()},
        {QStringLiteral("Port"), FieldType::Integer, 0, QString()},
        {QStringLiteral("A"), FieldType::Boolean, 0, QString()},
    };
}

std::vector<FieldDef> ServerFields() {
    return {
        {QStringLiteral("Port"), FieldType::Integer, 0, QString()},
        {QStringLiteral("Print_Nam"), FieldType::WideText, 40, QString()},
        {QStringLiteral("Active"), FieldType::Boolean, 0, QString()},
    };
}

// Closes a table on every road out of a step that opened it, so the next use reads the
// file afresh and a change that failed to post is dropped, never posted later.
class TableCloser final {
  public:
    explicit TableCloser(ruvo::store::Table& table) : table_(table) {}
    ~TableCloser() { table_.Close(); }
    TableCloser(const TableCloser&) = delete;
    TableCloser& operator=(const TableCloser&) = delete;

  private:
    ruvo::store::Table& table_;
};

}  // namespace

// The database, its two tables, and the grid with its navigator over table printer.
void TServer_Print_frm::SetUpGrid() {
    ABSDatabase1 = std::make_unique<ruvo::store::Database>();
    ABSTable1 = std::make_unique<ruvo::store::Table>(*ABSDatabase1, QStringLiteral("printer"),
                                                     PrinterFields());
    ABSTable2 = std::make_unique<ruvo::store::Table>(*ABSDatabase1, QStringLiteral("srv_seting"),
                                                     ServerFields());

    DataSource1 = new ruvo::ui::TableModel(ABSTable1.get(), this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->SetAlignment(Qt::AlignCenter);
    DataSource1->SetOddRowColor(QColor(138, 157, 225));

    DBGridEh1->setModel(DataSource1);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    // A double-click copies the row; cells open for typing only on the row being changed.
    DBGridEh1->setEditTriggers(QAbstractItemView::SelectedClicked |
                               QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    DBGridEh1->verticalHeader()->setDefaultSectionSize(18);
    DBGridEh1->verticalHeader()->setFixedWidth(12);
    DBGridEh1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    DBGridEh1->horizontalHeader()->setMinimumSectionSize(16);  // the check box column is 24
    const int widths[] = {106, 103, 40, 24};
    for (int c = 0; c < 4; ++c) DBGridEh1->setColumnWidth(c, widths[c]);

    // The grid's current row and the table's current row follow each other.
    connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) DataSource1->SetCurrentRow(current.row());
            });
    connect(DataSource1, &ruvo::ui::TableModel::currentRowChanged, this, [this](int row) {
        if (row < 0) return;
        const QModelIndex current = DBGridEh1->currentIndex();
        if (current.row() != row)
            DBGridEh1->setCurrentIndex(
                DataSource1->index(row, current.isValid() ? current.column() : 0));
    });
    connect(DataSource1, &ruvo::ui::TableModel::errorOccurred, this,
            [this](const QString& message) { ruvo::ui::ShowException(message, this); });

    RzDBNavigator1->SetDataSource(DataSource1);
}

bool TServer_Print_frm::OpenSettingsDatabase() {
    // The path goes through the system's 8-bit encoding before use, as every file name of
    // the program does (UTF-8 here, so nothing is lost).
    ABSDatabase1->SetFileName(QString::fromLocal8Bit(settingsFileName_.toLocal8Bit()));
    if (!ABSDatabase1->Exists()) ABSDatabase1->CreateDatabase();
    // A missing table is created; an existing one is never compared here nor altered.
    if (!ABSTable1->Exists()) ABSTable1->CreateTable();
    if (!ABSTable2->Exists()) ABSTable2->CreateTable();
    ABSTable1->Open();
    return ABSTable1->Locate(QStringLiteral("A"), true, /*caseInsensitive=*/true);
}

void TServer_Print_frm::LoadPrinterRow() {
    if (!ABSTable1->Active() || ABSTable1->RecordCount() == 0) return;
    RzEdit1->setText(ABSTable1->AsString(QStringLiteral("IP")));
    RzEdit4->setText(QString::number(ABSTable1->AsInteger(QStringLiteral("Port"))));
    RzMemo1->setPlainText(ABSTable1->AsString(QStringLiteral("Nam")));
}

void TServer_Print_frm::LoadServerSettings() {
    ABSTable2->Open();
    const TableCloser closer(*ABSTable2);
    if (ABSTable2->RecordCount() == 0) return;
    RzEdit3->setText(QString::number(ABSTable2->AsInteger(QStringLiteral("Port"))));
    RzEdit2->setText(ABSTable2->AsString(QStringLiteral("Print_Nam")));
    // The switch's handler starts the service on the port and with the printer just
    // loaded, and reports a failed start itself; that is no failure of this step.
    try {
        RzCheckBox1->setChecked(ABSTable2->AsBoolean(QStringLiteral("Active")));
    } catch (...) {
        RzCheckBox1->setChecked(false);
    }
}

// Save: the server side only, into the one row of srv_seting. Any failure is dropped
// silently, and nothing is stored unless the row was posted.
void TServer_Print_frm::RzBitBtn3Click() {
    try {
        ABSTable2->Open();
        const TableCloser closer(*ABSTable2);
        ABSTable2->First();
        if (ABSTable2->RecordCount() > 0)
            ABSTable2->Edit();
        else
            ABSTable2->Append();
        ABSTable2->SetValue(QStringLiteral("Port"), ruvo::sys::PortTextToInt(RzEdit3->text()));
        ABSTable2->SetValue(QStringLiteral("Print_Nam"), ruvo::sys::Trim(RzEdit2->text()));
        ABSTable2->SetValue(QStringLiteral("Active"), RzCheckBox1->isChecked());
        ABSTable2->Post();
        ListBox1->addItem(QStringLiteral("Save Setup Server"));
    } catch (const std::exception& e) {
        qCDebug(ruvo::server::lcServer, "server settings not saved: %s", e.what());
    } catch (...) {
        qCDebug(ruvo::server::lcServer, "server settings not saved");
    }
}

void TServer_Print_frm::DBGridEh1DblClick() {
    LoadPrinterRow();
}
