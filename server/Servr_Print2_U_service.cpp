// The print service, as the window sees it: the request handler of IdTCPServer1 hands each
// request to the service object, which runs on the connection's own thread and reaches the
// window only through the notes it posts; here they are shown, on the window's thread.

#include <QLabel>
#include <QListWidget>
#include <QMetaObject>

#include "server/Servr_Print2_U.h"
#include "server/service/PrintService.h"

namespace {

constexpr int kLogLimit = 1000;
// Lines that the rule above never clears ("Error For Print") would otherwise pile up for
// every connection that closes early; past this many the oldest go.
constexpr int kLogCap = 10000;

void DropOldestBeyondCap(QListWidget* log) {
    while (log->count() > kLogCap) delete log->takeItem(0);
}

}  // namespace

void TServer_Print_frm::IdTCPServer1Execute(ruvo::net::Connection& AContext) {
    printService_->Execute(AContext);
}

// Posted by connection threads, never awaited.
void TServer_Print_frm::PostServiceNote(ruvo::service::Note note) {
    QMetaObject::invokeMethod(
        this, [this, note = std::move(note)] { ShowServiceNote(note); }, Qt::QueuedConnection);
}

void TServer_Print_frm::ShowServiceNote(const ruvo::service::Note& note) {
    if (note.kind == ruvo::service::Note::Kind::ErrorForPrint) {
        ListBox1->addItem(QStringLiteral("Error For Print"));
        DropOldestBeyondCap(ListBox1);
        return;
    }
    // The live count, not the one at the job's end: jobs of other connections may have
    // been counted (or the count reset) since, and the label must not go back.
    RzLabel8->setText(QString::number(PrintCount.load()));
    if (ListBox1->count() > kLogLimit) ListBox1->clear();
    ListBox1->addItems(
        {QStringLiteral("Size=") + QString::number(note.length), note.peer, note.name});
    DropOldestBeyondCap(ListBox1);
}
