#pragma once

// A small single-file store of tables and fields over SQLite 3 (Qt SQL, QSQLITE).
//
// Database names the file and creates it; Table is a data set over one table: a fixed list
// of fields, a current row, and the edit/append/post cycle. A Table reads its rows when it
// is opened and holds no lock while it is idle, so other programs (a second instance, the
// sqlite3 tool) may use the same file meanwhile; SQLite's own locking keeps the file whole
// and a busy time-out lets a write wait for another writer instead of failing at once.

#include <QString>
#include <QVariant>
#include <cstdint>
#include <stdexcept>
#include <vector>

class QSqlDatabase;

namespace ruvo::store {

// Raised by every operation that fails; the message is the reason, as SQLite gives it
// where it comes from SQLite.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class FieldType { WideText, Integer, Boolean };

// One field of a table. Tables are created with exactly these fields, and a stored table
// opens only when it holds every one of them with the same type.
struct FieldDef {
    QString name;
    FieldType type = FieldType::WideText;
    int size = 0;           // characters of a text field
    QString displayLabel;   // the grid's title; the name when empty
    bool required = false;  // NOT NULL
};

// The SQLite type a field is declared with. The names are the ones the sqlite3 tool shows
// and other programs understand: TEXT(n) for text of n characters, INTEGER, BOOLEAN.
QString DeclaredType(const FieldDef& field);
// The field type a declared SQLite type stands for, by SQLite's own affinity rules
// (INT -> integer; CHAR, CLOB, TEXT -> text), with BOOLEAN (or BOOL) told apart from the
// integers it is stored as. False when the declared type is none of these.
bool TypeOfDeclared(const QString& declared, FieldType* type);

class Database final {
  public:
    // The busy time-out: how long a statement waits for another connection's lock.
    static constexpr int kBusyTimeoutMs = 5000;

    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The database refers to this file from now on (an open connection is closed).
    void SetFileName(const QString& fileName);
    const QString& FileName() const { return fileName_; }

    // True exactly when something of that name exists, whatever it holds.
    bool Exists() const;
    // Creates an empty database file (no tables) under the file name; throws when it can't.
    void CreateDatabase();

    // Whether the database holds the table. False also when the file can't be read as a
    // database; that failure is not passed on.
    bool TableExists(const QString& table);
    // Creates the table with exactly these fields; throws when it can't.
    void CreateTable(const QString& table, const std::vector<FieldDef>& fields);

    // The connection, opened on first use. It never creates the file: a missing file fails.
    // Throws when it can't be opened.
    QSqlDatabase Connection();
    // Closes the connection (tables keep what they have read).
    void CloseConnection();

    // Each Database has a connection name of its own, so several in one process don't
    // share or close each other's connection.
    const QString& ConnectionName() const { return connectionName_; }

  private:
    QString fileName_;
    QString connectionName_;
};

class Table;

// Told of every change to a table's rows, current row and state; the grid's model is one.
class TableObserver {
  public:
    virtual void TableAboutToReset() = 0;
    virtual void TableReset() = 0;
    virtual void TableRowAboutToBeInserted(int row) = 0;
    virtual void TableRowInserted() = 0;
    virtual void TableRowAboutToBeRemoved(int row) = 0;
    virtual void TableRowRemoved() = 0;
    virtual void TableRowChanged(int row) = 0;
    virtual void TableCurrentChanged(int row) = 0;
    virtual void TableStateChanged() = 0;
    virtual void TableDestroyed() = 0;

  protected:
    ~TableObserver() = default;
};

// A data set over one stored table, rows in stored order (SQLite's rowid).
class Table final {
  public:
    enum class State { Inactive, Browse, Edit, Insert };

    Table(Database& database, QString tableName, std::vector<FieldDef> fields);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const QString& TableName() const { return tableName_; }
    const std::vector<FieldDef>& Fields() const { return fields_; }
    int FieldIndex(const QString& name) const;  // -1 when the table has no such field

    bool Exists() const { return database_.TableExists(tableName_); }
    void CreateTable() { database_.CreateTable(tableName_, fields_); }

    // Reads the stored rows and makes the first current. No effect when open. Fails when
    // the table is missing, or lacks one of the fields, or holds one with another type.
    void Open();
    // Drops the rows read and any change not yet posted. No effect when closed.
    void Close();
    bool Active() const { return state_ != State::Inactive; }
    State GetState() const { return state_; }

    // The number of rows (with a new row not yet posted); 0 while closed.
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    // The current row, counted from 0; -1 when there is none.
    int RecNo() const { return current_; }

    // Moving posts a change in progress first, as leaving an edited row does in a grid.
    void First();
    void MoveTo(int row);
    // Makes the first row whose field equals the value current (texts compared ignoring
    // case when asked) and returns true; a null field never matches. Otherwise the current
    // row stays and the result is false.
    bool Locate(const QString& field, const QVariant& value, bool caseInsensitive);

    // Starts changing the current row.
    void Edit();
    // Starts a new row after the last one; it is stored by Post and dropped by Cancel.
    void Append();
    // Stores the row being changed or added.
    void Post();
    // Drops the change in progress.
    void Cancel();
    // Deletes the current row from the file (a new row not yet posted is just dropped).
    void Delete();

    // Field values of the current row (of the change in progress while editing). A null
    // field reads as empty text, 0 and off.
    QString AsString(const QString& field) const;
    std::int32_t AsInteger(const QString& field) const;
    bool AsBoolean(const QString& field) const;
    // The value as stored, typed by the field (null stays null); row counted from 0.
    QVariant Value(int row, int field) const;
    // Sets a field of the row being changed or added.
    void SetValue(const QString& field, const QVariant& value);
    void SetValue(int field, const QVariant& value);

    void SetObserver(TableObserver* observer) { observer_ = observer; }

  private:
    struct Row {
        std::int64_t rowid = -1;  // -1: a new row not yet posted
        std::vector<QVariant> values;
    };

    int RequireField(const QString& name) const;
    const std::vector<QVariant>* CurrentValues() const;
    void CheckSchema();
    void RequireActive() const;
    void CheckBrowseMode();
    void SetCurrent(int row);
    void ForceCurrent(int row);
    void SetState(State state);
    QVariant Typed(int field, const QVariant& raw) const;

    Database& database_;
    QString tableName_;
    std::vector<FieldDef> fields_;
    std::vector<Row> rows_;
    std::vector<QVariant> buffer_;
    int current_ = -1;
    State state_ = State::Inactive;
    TableObserver* observer_ = nullptr;
};

}  // namespace ruvo::store
