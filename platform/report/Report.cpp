#include "platform/report/Report.h"

#include "platform/report/ReportModel.h"

// Placeholder: to be built.
namespace ruvo::report {
PreparedPages::PreparedPages() = default;
PreparedPages::~PreparedPages() = default;
PreparedPages::PreparedPages(const PreparedPages&) = default;
PreparedPages& PreparedPages::operator=(const PreparedPages&) = default;
void PreparedPages::SaveToStream(QByteArray& stream) const { stream.clear(); }
void PreparedPages::LoadFromStream(const QByteArray&) { throw ReportError("not built"); }
int PreparedPages::Count() const { return static_cast<int>(Pages.size()); }
void PreparedPages::Clear() { Pages.clear(); }
Report::Report() = default;
Report::~Report() = default;
bool Report::PrepareReport(bool) { return true; }
ReportObject* Report::FindObject(const QString&) { return nullptr; }
bool Report::Print() { return false; }
}  // namespace ruvo::report
