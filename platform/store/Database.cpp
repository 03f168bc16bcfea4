/*
 * Keeps records of an SQLite file through Qt SQL. Each Database owns one named Qt connection,
 * opened lazily in read-write mode that never creates the file, while CreateDatabase uses a
 * short-lived connection of its own that may create it. A Table checks the stored schema, loads
 * every row of its fields with the rowid into memory, and keeps a current row and a state:
 * Inactive, Browse, Edit or Insert. Changes collect in buffer_ until Post writes them as an
 * INSERT, or as an UPDATE by rowid. An observer, when set, is told before and after resets,
 * insertions and removals, and of row, state and current-row changes.
 */
#include "platform/store/Database.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/store/Log.h"

namespace ruvo::store {
namespace {

// The counter gives every Database its own name in Qt's process-wide connection registry. It is
// atomic, so concurrent constructions still get distinct numbers.
std::atomic<unsigned> g_connectionNumber{0};

// Inner quotes are doubled, so my"t becomes "my""t", and any name, even a keyword, works as an
// identifier.
QString Quoted(const QString& identifier) {
    QString q = identifier;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

[[noreturn]] void Fail(const QString& what) {
    throw StoreError(what.toStdString());
}

[[noreturn]] void Fail(const QSqlError& error) {
    // The driver's own message is preferred; Qt's combined text is used only when the driver gave
    // none.
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    Fail(text);
}

// The file as an SQLite URI, so the open mode can say whether the file may be created:
// "rw" fails on a missing file instead of quietly making an empty one.
QString Uri(const QString& fileName, const char* mode) {
    // A file URI needs an absolute path. Full encoding turns characters such as spaces or '?' in
    // the path into escapes, so they cannot end the path or start the query.
    const QString absolute = QFileInfo(fileName).absoluteFilePath();
    return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=") +
           QString::fromLatin1(mode);
}

// QSQLITE_OPEN_URI makes the driver read the name as a URI, so "?mode=" takes effect. The busy
// timeout makes a locked file wait up to kBusyTimeoutMs before failing.
QString ConnectOptions() {
    return QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(Database::kBusyTimeoutMs);
}

void Exec(QSqlQuery& query) {
    if (!query.exec()) Fail(query.lastError());
}

}  // namespace

// E.g. a WideText field of size 40 gives "TEXT(40)", and size 0 gives "TEXT". The empty result is
// reached only for a value outside the enum.
QString DeclaredType(const FieldDef& field) {
    switch (field.type) {
        case FieldType::WideText:
            return field.size > 0 ? QStringLiteral("TEXT(%1)").arg(field.size)
                                  : QStringLiteral("TEXT");
        case FieldType::Integer:
            return QStringLiteral("INTEGER");
        case FieldType::Boolean:
            return QStringLiteral("BOOLEAN");
    }
    return QString();
}

// The upper-cased declared type is searched for substrings: "varchar(40)" gives WideText, "BIGINT"
// gives Integer, and "REAL" or "" give false with *type untouched.
bool TypeOfDeclared(const QString& declared, FieldType* type) {
    const QString t = declared.toUpper();
    // SQLite stores booleans as integers, so BOOLEAN has to be recognised before "INT"
    // would be looked for in it; otherwise a retyped column could not be told apart.
    if (t.contains(QLatin1String("BOOL"))) {
        *type = FieldType::Boolean;
    } else if (t.contains(QLatin1String("INT"))) {
        *type = FieldType::Integer;
    } else if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) ||
               t.contains(QLatin1String("TEXT"))) {
        *type = FieldType::WideText;
    } else {
        return false;
    }
    return true;
}

// ---- Database ----

Database::Database() : connectionName_(QStringLiteral("ruvo_store_%1").arg(++g_connectionNumber)) {
    // The connection is only registered here. Its file name is set when Connection() opens it, so
    // SetFileName can still change the file.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
}

// The connection is closed before its name is dropped from the registry.
Database::~Database() {
    CloseConnection();
    QSqlDatabase::removeDatabase(connectionName_);
}

// The next Connection() reopens on the new file. Rows a Table already loaded stay as they were.
void Database::SetFileName(const QString& fileName) {
    CloseConnection();
    fileName_ = fileName;
}

// An empty name counts as no database.
bool Database::Exists() const {
    return !fileName_.isEmpty() && QFileInfo::exists(fileName_);
}

void Database::CreateDatabase() {
    if (fileName_.isEmpty()) Fail(QStringLiteral("No database file name"));
    const QString name = connectionName_ + QStringLiteral("_create");
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(Uri(fileName_, "rwc"));
        db.setConnectOptions(ConnectOptions());
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            // An empty file is a valid empty database. Reading the schema makes SQLite
            // open the file now rather than at the first change.
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA schema_version"))) failure = q.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!QFileInfo::exists(fileName_)) {
        Fail(failure.isEmpty() ? QStringLiteral("Cannot create database file ") + fileName_
                               : failure);
    }
}

QSqlDatabase Database::Connection() {
    // false fetches the registered connection without opening it, so the open check below decides.
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (db.isOpen()) return db;
    if (fileName_.isEmpty()) Fail(QStringLiteral("No database file name"));
    // "rw" makes a file that has vanished since fail with StoreError instead of being recreated
    // empty.
    db.setDatabaseName(Uri(fileName_, "rw"));
    db.setConnectOptions(ConnectOptions());
    if (!db.open()) Fail(db.lastError());
    return db;
}

void Database::CloseConnection() {
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (db.isOpen()) db.close();
}

// Every failure becomes false plus a debug line, never an exception. The name is compared with
// NOCASE, so "Customers" finds "customers".
bool Database::TableExists(const QString& table) {
    // Opening a missing file would fail anyway; don't let the attempt leave one behind.
    if (!Exists()) return false;
    try {
        QSqlQuery q(Connection());
        q.prepare(QStringLiteral(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"));
        q.addBindValue(table);
        if (!q.exec()) {
            qCDebug(lcStore, "table %s taken as missing: %s", qUtf8Printable(table),
                    qUtf8Printable(q.lastError().text()));
            return false;
        }
        return q.next();
    } catch (const StoreError& e) {
        qCDebug(lcStore, "table %s taken as missing: %s", qUtf8Printable(table), e.what());
        return false;
    }
}

// Each field becomes a quoted name, a type and an optional NOT NULL, e.g. "Name" TEXT(40) NOT
// NULL. A table that already exists makes SQLite fail, which raises StoreError.
void Database::CreateTable(const QString& table, const std::vector<FieldDef>& fields) {
    QStringList columns;
    for (const FieldDef& f : fields) {
        QString column = Quoted(f.name) + u' ' + DeclaredType(f);
        if (f.required) column += QStringLiteral(" NOT NULL");
        columns << column;
    }
    QSqlQuery q(Connection());
    if (!q.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(Quoted(table), columns.join(u", "))))
        Fail(q.lastError());
}

// ---- Table ----

Table::Table(Database& database, QString tableName, std::vector<FieldDef> fields)
    : database_(database), tableName_(std::move(tableName)), fields_(std::move(fields)) {}

// The observer is told, so it can drop its reference before the table goes.
Table::~Table() {
    if (observer_) observer_->TableDestroyed();
}

// The search is linear and case-insensitive; the first match wins, and -1 means no such field.
int Table::FieldIndex(const QString& name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    }
    return -1;
}

int Table::RequireField(const QString& name) const {
    const int i = FieldIndex(name);
    if (i < 0) Fail(QStringLiteral("%1: Field '%2' not found").arg(tableName_, name));
    return i;
}

// table_info returns one row per column, with the name at index 1 and the declared type at index
// 2; a missing table yields no rows rather than an error. Extra stored columns are ignored. Each
// field must exist ignoring case and have the same type class, so an Integer field passes on
// "BIGINT" but fails on "TEXT".
void Table::CheckSchema() {
    QSqlQuery q(database_.Connection());
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(Quoted(tableName_))))
        Fail(q.lastError());
    std::vector<std::pair<QString, QString>> columns;  // name, declared type
    while (q.next()) columns.emplace_back(q.value(1).toString(), q.value(2).toString());
    if (columns.empty()) Fail(QStringLiteral("Table '%1' not found").arg(tableName_));
    for (const FieldDef& f : fields_) {
        const auto it = std::find_if(columns.begin(), columns.end(), [&](const auto& c) {
            return c.first.compare(f.name, Qt::CaseInsensitive) == 0;
        });
        if (it == columns.end())
            Fail(QStringLiteral("%1: Field '%2' not found").arg(tableName_, f.name));
        FieldType stored;
        if (!TypeOfDeclared(it->second, &stored) || stored != f.type)
            Fail(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                     .arg(tableName_, f.name, DeclaredType(f), it->second));
    }
}

void Table::Open() {
    // An open table is not reloaded; Close and Open again to refresh it.
    if (Active()) return;
    CheckSchema();
    QStringList columns;
    for (const FieldDef& f : fields_) columns << Quoted(f.name);
    QSqlQuery q(database_.Connection());
    // Rows are read once in order, so the driver need not keep them for going back.
    q.setForwardOnly(true);
    // rowid comes first, so field i is at query column i + 1. Ordering by rowid keeps the rows in
    // a stable order.
    if (!q.exec(QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid")
                    .arg(columns.join(u", "), Quoted(tableName_))))
        Fail(q.lastError());
    std::vector<Row> rows;
    while (q.next()) {
        Row row;
        row.rowid = q.value(0).toLongLong();
        for (std::size_t i = 0; i < fields_.size(); ++i)
            row.values.push_back(q.value(static_cast<int>(i) + 1));
        rows.push_back(std::move(row));
    }
    // A failure while stepping (a damaged page) ends the loop like the last row does.
    if (q.lastError().isValid()) Fail(q.lastError());
    q.finish();  // releases SQLite's read lock now, not when the query object goes

    // Everything is read before any member changes, so a failure above leaves the table as it was.
    if (observer_) observer_->TableAboutToReset();
    rows_ = std::move(rows);
    current_ = rows_.empty() ? -1 : 0;
    state_ = State::Browse;
    buffer_.clear();
    if (observer_) {
        observer_->TableReset();
        observer_->TableStateChanged();
        observer_->TableCurrentChanged(current_);
    }
}

// Unposted changes in the buffer are discarded, not posted.
void Table::Close() {
    if (!Active()) return;
    if (observer_) observer_->TableAboutToReset();
    rows_.clear();
    buffer_.clear();
    current_ = -1;
    state_ = State::Inactive;
    if (observer_) {
        observer_->TableReset();
        observer_->TableStateChanged();
        observer_->TableCurrentChanged(current_);
    }
}

// The observer hears only of real changes; ForceCurrent is the way to notify about the same index.
void Table::SetCurrent(int row) {
    if (row == current_) return;
    current_ = row;
    if (observer_) observer_->TableCurrentChanged(current_);
}

// After a row went away the same index is another row: tell the observer all the same.
void Table::ForceCurrent(int row) {
    current_ = row;
    if (observer_) observer_->TableCurrentChanged(current_);
}

void Table::SetState(State state) {
    if (state == state_) return;
    state_ = state;
    if (observer_) observer_->TableStateChanged();
}

void Table::RequireActive() const {
    if (!Active())
        Fail(QStringLiteral("%1: Cannot perform this operation on a closed dataset")
                 .arg(tableName_));
}

// A pending edit is posted first. If posting throws, the caller's move does not happen.
void Table::CheckBrowseMode() {
    RequireActive();
    if (state_ == State::Edit || state_ == State::Insert) Post();
}

void Table::First() {
    CheckBrowseMode();
    SetCurrent(rows_.empty() ? -1 : 0);
}

// The index is clamped: with 10 rows, MoveTo(25) goes to 9 and MoveTo(-3) to 0.
void Table::MoveTo(int row) {
    CheckBrowseMode();
    if (rows_.empty()) return;
    SetCurrent(std::clamp(row, 0, RecordCount() - 1));
}

// An unknown field throws before any pending edit is posted. The value is converted to the field's
// type first, so "1" for a Boolean field finds true. Null cells never match. Only text honours
// caseInsensitive. The first match from the top becomes current; on false, the current row stays.
bool Table::Locate(const QString& field, const QVariant& value, bool caseInsensitive) {
    const int f = RequireField(field);
    CheckBrowseMode();
    const QVariant wanted = Typed(f, value);
    for (int r = 0; r < RecordCount(); ++r) {
        const QVariant v = Value(r, f);
        if (v.isNull()) continue;
        const bool equal =
            fields_[f].type == FieldType::WideText
                ? v.toString().compare(wanted.toString(), caseInsensitive ? Qt::CaseInsensitive
                                                                          : Qt::CaseSensitive) == 0
                : v == wanted;
        if (equal) {
            SetCurrent(r);
            return true;
        }
    }
    return false;
}

// Calling Edit while editing or inserting keeps the buffer. The buffer is a copy, so Cancel can
// drop the changes.
void Table::Edit() {
    RequireActive();
    if (state_ == State::Edit || state_ == State::Insert) return;
    if (current_ < 0) {
        Append();  // nothing to change in an empty table: start a new row instead
        return;
    }
    buffer_ = rows_[current_].values;
    SetState(State::Edit);
}

// The new row goes at the end whatever the current row is, with rowid -1 and all fields null until
// Post.
void Table::Append() {
    CheckBrowseMode();
    const int row = RecordCount();
    if (observer_) observer_->TableRowAboutToBeInserted(row);
    rows_.push_back(Row{-1, std::vector<QVariant>(fields_.size())});
    if (observer_) observer_->TableRowInserted();
    buffer_ = rows_.back().values;
    SetCurrent(row);
    SetState(State::Insert);
}

// Booleans are bound as 1 or 0 and nulls as NULL. If the statement fails, the row, buffer and
// state stay unchanged, so the change is still pending and can be corrected or cancelled.
void Table::Post() {
    if (state_ != State::Edit && state_ != State::Insert)
        Fail(QStringLiteral("%1: Dataset not in edit or insert mode").arg(tableName_));
    QStringList names;
    std::vector<QVariant> binds;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        names << Quoted(fields_[i].name);
        QVariant v = buffer_[i];
        if (!v.isNull() && fields_[i].type == FieldType::Boolean) v = v.toBool() ? 1 : 0;
        binds.push_back(v);
    }
    QSqlQuery q(database_.Connection());
    Row& row = rows_[current_];
    if (state_ == State::Insert) {
        QStringList marks;
        for (int i = 0; i < names.size(); ++i) marks << QStringLiteral("?");
        q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(Quoted(tableName_), names.join(u", "), marks.join(u", ")));
        for (const QVariant& v : binds) q.addBindValue(v);
        Exec(q);
        // SQLite's new rowid is kept for later UPDATE and DELETE statements on this row.
        row.rowid = q.lastInsertId().toLongLong();
    } else {
        QStringList sets;
        for (const QString& n : names) sets << n + QStringLiteral(" = ?");
        q.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?")
                      .arg(Quoted(tableName_), sets.join(u", ")));
        for (const QVariant& v : binds) q.addBindValue(v);
        q.addBindValue(static_cast<qlonglong>(row.rowid));
        Exec(q);
        // Another program deleted the row meanwhile: say so rather than store nothing.
        if (q.numRowsAffected() == 0) Fail(QStringLiteral("%1: Record not found").arg(tableName_));
    }
    // The in-memory row changes only after the database accepted the write.
    row.values = buffer_;
    buffer_.clear();
    SetState(State::Browse);
    if (observer_) observer_->TableRowChanged(current_);
}

// In Browse state nothing happens. After a cancelled insert, the current row is the same index or
// the new last row: with 3 stored rows, cancelling the appended row 3 makes row 2 current.
void Table::Cancel() {
    if (state_ == State::Insert) {
        // Back to browsing before the new row goes, so nothing that reacts to its going
        // can post it.
        const int row = current_;
        buffer_.clear();
        SetState(State::Browse);
        if (observer_) observer_->TableRowAboutToBeRemoved(row);
        rows_.erase(rows_.begin() + row);
        if (observer_) observer_->TableRowRemoved();
        ForceCurrent(rows_.empty() ? -1 : std::min(row, RecordCount() - 1));
    } else if (state_ == State::Edit) {
        buffer_.clear();
        SetState(State::Browse);
        // The observer is told because views showed the buffer's values, and the stored ones now
        // apply again.
        if (observer_) observer_->TableRowChanged(current_);
    }
}

// On a pending insert, only the unsaved row goes. A pending edit is dropped before the stored row
// is deleted. The row leaves memory only after the DELETE succeeded: deleting index 4 of 5 makes
// index 3 current, and deleting the only row makes it -1.
void Table::Delete() {
    if (state_ == State::Insert) {
        Cancel();
        return;
    }
    if (state_ == State::Edit) Cancel();
    RequireActive();
    if (current_ < 0)
        Fail(QStringLiteral("%1: Cannot perform this operation on an empty dataset")
                 .arg(tableName_));
    QSqlQuery q(database_.Connection());
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(Quoted(tableName_)));
    q.addBindValue(static_cast<qlonglong>(rows_[current_].rowid));
    Exec(q);
    const int row = current_;
    if (observer_) observer_->TableRowAboutToBeRemoved(row);
    rows_.erase(rows_.begin() + row);
    if (observer_) observer_->TableRowRemoved();
    ForceCurrent(rows_.empty() ? -1 : std::min(row, RecordCount() - 1));
}

// While editing or inserting, readers see the unsaved buffer.
const std::vector<QVariant>* Table::CurrentValues() const {
    if (current_ < 0) return nullptr;
    if (state_ == State::Edit || state_ == State::Insert) return &buffer_;
    return &rows_[current_].values;
}

// A null value stays null. For Boolean, a numeric string such as " 2 " counts as non-zero; any
// other string goes through QVariant::toBool.
QVariant Table::Typed(int field, const QVariant& raw) const {
    if (raw.isNull()) return QVariant();
    switch (fields_[field].type) {
        case FieldType::WideText:
            return raw.toString();
        case FieldType::Integer:
            // Only the low 32 bits of a wider stored number fit the field.
            return static_cast<std::int32_t>(raw.toLongLong());
        case FieldType::Boolean:
            if (raw.typeId() == QMetaType::QString) {
                bool numeric = false;
                const qlonglong n = raw.toString().trimmed().toLongLong(&numeric);
                if (numeric) return n != 0;
            }
            return raw.toBool();
    }
    return raw;
}

// An out-of-range row or field gives null instead of throwing.
QVariant Table::Value(int row, int field) const {
    if (row < 0 || row >= RecordCount() || field < 0 || field >= static_cast<int>(fields_.size()))
        return QVariant();
    const bool changing = row == current_ && (state_ == State::Edit || state_ == State::Insert);
    return Typed(field, changing ? buffer_[field] : rows_[row].values[field]);
}

// With no current row, the result is empty; an unknown field still throws.
QString Table::AsString(const QString& field) const {
    const int f = RequireField(field);
    const auto* values = CurrentValues();
    return values ? Typed(f, (*values)[f]).toString() : QString();
}

std::int32_t Table::AsInteger(const QString& field) const {
    const int f = RequireField(field);
    const auto* values = CurrentValues();
    return values ? Typed(f, (*values)[f]).toInt() : 0;
}

bool Table::AsBoolean(const QString& field) const {
    const int f = RequireField(field);
    const auto* values = CurrentValues();
    return values ? Typed(f, (*values)[f]).toBool() : false;
}

void Table::SetValue(const QString& field, const QVariant& value) {
    SetValue(RequireField(field), value);
}

// Integers given as text are trimmed: " 42 " gives 42, blank text gives null, and "4x" throws.
// Integers of other types keep only their low 32 bits. The observer is told so views show the
// buffer.
void Table::SetValue(int field, const QVariant& value) {
    if (state_ != State::Edit && state_ != State::Insert)
        Fail(QStringLiteral("%1: Dataset not in edit or insert mode").arg(tableName_));
    if (field < 0 || field >= static_cast<int>(fields_.size()))
        Fail(QStringLiteral("%1: Field index out of range").arg(tableName_));
    const FieldDef& f = fields_[field];
    QVariant v;
    if (!value.isNull()) {
        switch (f.type) {
            case FieldType::WideText:
                v = value.toString();
                break;
            case FieldType::Integer: {
                if (value.typeId() == QMetaType::QString) {
                    const QString text = value.toString().trimmed();
                    if (text.isEmpty()) break;  // an empty cell is a null field
                    bool ok = false;
                    const int n = text.toInt(&ok);
                    if (!ok)
                        Fail(QStringLiteral("'%1' is not a valid integer value for field '%2'")
                                 .arg(value.toString(), f.name));
                    v = n;
                } else {
                    v = static_cast<std::int32_t>(value.toLongLong());
                }
                break;
            }
            case FieldType::Boolean:
                v = value.toBool();
                break;
        }
    }
    buffer_[field] = v;
    if (observer_) observer_->TableRowChanged(current_);
}

}  // namespace ruvo::store
