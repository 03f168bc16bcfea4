// The machine's addresses: the list of its own IPv4 addresses, copying one into the
// sending side's address box, and the query for its public address.

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <stdexcept>
#include <string>

#include "platform/net/HttpClient.h"
#include "platform/net/LocalAddresses.h"
#include "server/Log.h"
#include "server/Servr_Print2_U.h"

namespace {

// A public service that answers GET /json with the caller's address as JSON.
const QString kPublicAddressUrl = QStringLiteral("http://ip-api.com/json");
const QString kNoInternet = QStringLiteral("عدم ارتباط با اینترنت ");

// The list is filled from scratch: the lines of an earlier fill never stay.
void RefillAddressList(QListWidget* list) {
    list->clear();
    list->addItems(ruvo::net::LocalIPv4Addresses());
}

}  // namespace

void TServer_Print_frm::FormCreate() {
    if (!IdHTTP1) IdHTTP1 = std::make_unique<ruvo::net::HttpClient>();
    RefillAddressList(ListBox2);
}

void TServer_Print_frm::ListBox2DblClick() {
    int index = ListBox2->currentRow();
    if (index >= 0 && !ListBox2->item(index)->isSelected()) index = -1;
    if (index < 0 || index >= ListBox2->count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    RzEdit1->setText(ListBox2->item(index)->text());
}

void TServer_Print_frm::RzBitBtn6Click() {
    if (!IdHTTP1) IdHTTP1 = std::make_unique<ruvo::net::HttpClient>();
    // The window keeps handling events while a query waits; a second press meanwhile is
    // not a second query on the one client.
    if (IdHTTP1->Busy()) return;
    RefillAddressList(ListBox2);
    QString answer;
    try {
        answer = IdHTTP1->Get(kPublicAddressUrl);
    } catch (const std::exception& e) {
        qCDebug(ruvo::server::lcServer, "public-address query failed: %s", e.what());
        answer = kNoInternet;
    } catch (...) {
        answer = kNoInternet;
    }
    RzMemo2->setPlainText(answer);
    // Show the first line, with the caret at the start of the text.
    RzMemo2->moveCursor(QTextCursor::Start);
    RzMemo2->ensureCursorVisible();
}
