// The settings store over real SQLite files: creation, the schema check on open, reading
// rows with nulls, locating, the edit/append/post cycle, and a second writer on the file.
// Files are set up and read back with the sqlite3 tool, independently of the store.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <future>
#include <thread>

#include "platform/store/Database.h"

using ruvo::store::Database;
using ruvo::store::FieldDef;
using ruvo::store::FieldType;
using ruvo::store::StoreError;
using ruvo::store::Table;

namespace {

std::vector<FieldDef> PrinterFields() {
    // Each field has a name, a type, a size and a fourth text value. Size 0 is given for the types
    // that take no length, which appear in the schema without one.
    return {{"Nam", FieldType::WideText, 40, QStringLiteral("نام چاپگر")},
            {"IP", FieldType::WideText, 20, {}},
            {"Port", FieldType::Integer, 0, {}},
            {"A", FieldType::Boolean, 0, {}}};
}

// Runs the sqlite3 tool on the file; returns its output, failing the test on an error.
QString Sqlite(const QString& file, const QString& sql) {
    QProcess p;
    // -bail stops at the first failing statement, and .timeout makes the tool wait up to 10 s for
    // a lock. The whole SQL is passed as one argument.
    p.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-cmd"),
             QStringLiteral(".timeout 10000"), file, sql});
    // A timeout only fails the expectation. Whatever output was read is still returned.
    const bool finished = p.waitForFinished(30000);
    EXPECT_TRUE(finished);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString() << sql.toStdString();
    // sqlite3's default list mode separates columns with '|' and rows with newlines. Trimming
    // drops the final newline, so results compare as "a|b\nc|d".
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QByteArray ReadAll(const QString& file) {
    QFile f(file);
    // An empty array when the file cannot be opened, so a deleted file differs from one with
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a new temporary directory. db_ names a file there that does not exist
        // until a test creates it.
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("prn_srv_set1"));
        db_.SetFileName(file_);
    }

    QTemporaryDir dir_;
    QString file_;
    Database db_;
};

TEST_F(StoreTest, CreatesFileAndTablesThatTheSqliteToolReads) {
    EXPECT_FALSE(db_.Exists());
    EXPECT_FALSE(db_.TableExists("printer"));
    // Checks that neither Exists nor TableExists creates the file as a side effect.
    EXPECT_FALSE(QFile::exists(file_)) << "asking for a table must not create the file";

    db_.CreateDatabase();
    EXPECT_TRUE(db_.Exists());
    EXPECT_FALSE(db_.TableExists("printer"));

    Table printer(db_, "printer", PrinterFields());
    printer.CreateTable();
    EXPECT_TRUE(printer.Exists());
    EXPECT_TRUE(db_.TableExists("PRINTER")) << "table names ignore case, as in SQLite";
    // The expected schema shows each field quoted, with TEXT(40) and TEXT(20) sizes and no length
    // on INTEGER or BOOLEAN.
    EXPECT_EQ(
        Sqlite(file_, ".schema printer"),
        R"(CREATE TABLE IF NOT EXISTS "printer" ("Nam" TEXT(40), "IP" TEXT(20), "Port" INTEGER, "A" BOOLEAN);)");

    printer.Open();
    EXPECT_TRUE(printer.Active());
    EXPECT_EQ(printer.RecordCount(), 0);
    // An opened empty table has no current row, shown as -1.
    EXPECT_EQ(printer.RecNo(), -1);
}

TEST_F(StoreTest, CreateFailsWhereNoFileCanBeMadeAndLeavesNothing) {
    // The folders do not exist, so no file can be made there.
    db_.SetFileName(dir_.filePath(QStringLiteral("no/such/folder/prn_srv_set1")));
    EXPECT_THROW(db_.CreateDatabase(), StoreError);
    EXPECT_FALSE(db_.Exists());
}

TEST_F(StoreTest, OpeningAMissingFileFailsWithoutCreatingIt) {
    Table printer(db_, "printer", PrinterFields());
    EXPECT_THROW(printer.Open(), StoreError);
    EXPECT_FALSE(printer.Active());
    EXPECT_FALSE(QFile::exists(file_));
}

// Open compares the stored columns with the fields: a missing or retyped column fails, and
// the table is left exactly as it was either way.
TEST_F(StoreTest, OpenChecksColumnsAndNeverAltersTheTable) {
    // Opening accepts column names in any case and in any order, extra columns, and type names
    // such as VARCHAR, NVARCHAR, INT and BOOL. It rejects a missing column, a type of another
    // kind, an untyped column, and a table under another name.
    const struct {
        const char* create;
        bool opens;
    } cases[] = {
        {"CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN)", true},
        {"CREATE TABLE printer (nam VARCHAR(40), ip TEXT, port INT, a BOOL, extra BLOB)", true},
        {"CREATE TABLE printer (A BOOLEAN, Port INTEGER, IP TEXT(20), Nam NVARCHAR(40))", true},
        {"CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER)", false},
        {"CREATE TABLE printer (Nam TEXT(40), Port INTEGER, A BOOLEAN)", false},
        {"CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port TEXT, A BOOLEAN)", false},
        {"CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A INTEGER)", false},
        {"CREATE TABLE printer (Nam INTEGER, IP TEXT(20), Port INTEGER, A BOOLEAN)", false},
        {"CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port BOOLEAN, A BOOLEAN)", false},
        {"CREATE TABLE printer (Nam, IP TEXT(20), Port INTEGER, A BOOLEAN)", false},
        {"CREATE TABLE other (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN)", false},
    };
    for (const auto& c : cases) {
        // Each case starts from a file that only the sqlite3 tool has written.
        QFile::remove(file_);
        Sqlite(file_, QString::fromUtf8(c.create));
        // The schema is taken before Open so the check after it can show Open left the table
        // unchanged.
        const QString schema = Sqlite(file_, ".schema");
        // A new Database per case keeps any connection or state from one case out of the next.
        Database db;
        db.SetFileName(file_);
        Table printer(db, "printer", PrinterFields());
        if (c.opens) {
            EXPECT_NO_THROW(printer.Open()) << c.create;
            EXPECT_TRUE(printer.Active()) << c.create;
        } else {
            EXPECT_THROW(printer.Open(), StoreError) << c.create;
            EXPECT_FALSE(printer.Active()) << c.create;
        }
        EXPECT_EQ(Sqlite(file_, ".schema"), schema) << c.create;
    }
}

TEST_F(StoreTest, AFileThatIsNotADatabaseFailsAndStaysAsItWas) {
    {
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("this is a text file, not a database\n").repeated(200));
    }
    const QByteArray before = ReadAll(file_);
    Table printer(db_, "printer", PrinterFields());
    EXPECT_TRUE(db_.Exists());
    // Exists reports false rather than throwing, while CreateTable and Open throw.
    EXPECT_FALSE(printer.Exists()) << "the failure to read is not passed on";
    EXPECT_THROW(printer.CreateTable(), StoreError);
    EXPECT_THROW(printer.Open(), StoreError);
    EXPECT_EQ(ReadAll(file_), before);
}

TEST_F(StoreTest, RowsInStoredOrderWithNullsReadAsEmptyZeroAndOff) {
    Sqlite(file_,
           "CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN);"
           "INSERT INTO printer VALUES ('first', '10.0.0.1', 9001, 0);"
           "INSERT INTO printer VALUES (NULL, NULL, NULL, NULL);"
           "INSERT INTO printer VALUES ('سرور', '10.0.0.3', -5, 1);");
    Table printer(db_, "printer", PrinterFields());
    printer.Open();
    ASSERT_EQ(printer.RecordCount(), 3);
    // Open moves to the first row when the table has rows.
    EXPECT_EQ(printer.RecNo(), 0);
    EXPECT_EQ(printer.AsString("Nam"), "first");
    EXPECT_EQ(printer.AsInteger("port"), 9001) << "field names ignore case";

    printer.MoveTo(1);
    EXPECT_EQ(printer.AsString("Nam"), "");
    EXPECT_EQ(printer.AsString("IP"), "");
    EXPECT_EQ(printer.AsInteger("Port"), 0);
    EXPECT_FALSE(printer.AsBoolean("A"));
    // Row 1 is the all-NULL row. Its raw value stays null even though AsInteger reads it as 0.
    EXPECT_TRUE(printer.Value(1, 2).isNull()) << "the grid shows an empty cell, not 0";

    printer.MoveTo(2);
    EXPECT_EQ(printer.AsString("Nam"), "سرور");
    EXPECT_EQ(printer.AsInteger("Port"), -5);
    EXPECT_TRUE(printer.AsBoolean("A"));
    EXPECT_THROW(printer.AsString("NoSuchField"), StoreError);
}

TEST_F(StoreTest, LocateFindsTheFirstMarkedRowOrStaysPut) {
    const struct {
        // Values in SQL, NULL included, are inserted as written into column A.
        const char* marks;  // A of rows 1..4
        bool found;
        int row;
    } cases[] = {
        {"0, 1, 0, 1", true, 1},
        {"1, 1, 1, 1", true, 0},
        {"0, 0, 0, 0", false, 0},
        {"NULL, NULL, 0, 1", true, 3},
        {"NULL, NULL, NULL, NULL", false, 0},
    };
    for (const auto& c : cases) {
        QFile::remove(file_);
        // Splitting on ", " gives exactly four tokens, one for each inserted row.
        const QStringList marks = QString::fromLatin1(c.marks).split(QStringLiteral(", "));
        QString sql = "CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN);";
        for (int i = 0; i < 4; ++i)
            sql += QStringLiteral("INSERT INTO printer VALUES ('n%1', 'ip%1', %1, %2);")
                       .arg(i + 1)
                       .arg(marks[i]);
        Sqlite(file_, sql);
        Database db;
        db.SetFileName(file_);
        Table printer(db, "printer", PrinterFields());
        printer.Open();
        // NULL never matches true. When nothing matches, the position stays on row 0, where Open
        // put it.
        EXPECT_EQ(printer.Locate("A", true, true), c.found) << c.marks;
        EXPECT_EQ(printer.RecNo(), c.row) << c.marks;
    }
}

TEST_F(StoreTest, EditAppendPostCancelAndDeleteReachTheFile) {
    Sqlite(file_,
           "CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN);"
           "INSERT INTO printer VALUES ('a', '10.0.0.1', 1, 0);"
           "INSERT INTO printer VALUES ('b', '10.0.0.2', 2, 0);");
    Table printer(db_, "printer", PrinterFields());
    printer.Open();

    // Outside Edit or Append, SetValue throws rather than changing the row.
    EXPECT_THROW(printer.SetValue("Nam", "x"), StoreError) << "no change before Edit";

    printer.MoveTo(1);
    printer.Edit();
    printer.SetValue("Nam", "b2");
    // The text " 42 " is stored as the integer 42, as the final query shows.
    printer.SetValue("Port", QStringLiteral(" 42 "));
    printer.SetValue("A", true);
    EXPECT_EQ(printer.AsString("Nam"), "b2") << "reads see the change in progress";
    printer.Post();

    printer.Append();
    // An appended row counts at once. Cancel removes it again.
    EXPECT_EQ(printer.RecordCount(), 3);
    printer.SetValue("Nam", "dropped");
    printer.Cancel();
    EXPECT_EQ(printer.RecordCount(), 2);

    printer.Append();
    printer.SetValue("Nam", "c");
    printer.SetValue("IP", "10.0.0.3");
    // Text that is not a number is refused for an integer field. Port is left unset and is stored
    // as NULL, as A is.
    EXPECT_THROW(printer.SetValue("Port", QStringLiteral("abc")), StoreError);
    printer.Post();

    printer.MoveTo(0);
    printer.Edit();
    printer.SetValue("Nam", "never stored");
    printer.Cancel();
    // Cancel brings back the stored value of the edited row.
    EXPECT_EQ(printer.AsString("Nam"), "a");
    printer.Delete();

    EXPECT_EQ(
        Sqlite(file_,
               "SELECT quote(Nam), quote(IP), quote(Port), quote(A) FROM printer ORDER BY rowid"),
        "'b2'|'10.0.0.2'|42|1\n'c'|'10.0.0.3'|NULL|NULL");

    // A row another program deleted meanwhile: the post says so instead of storing nothing.
    Sqlite(file_, "DELETE FROM printer WHERE Nam = 'c'");
    // The table still lists the row as row 1, but a Post that changes no row in the file throws.
    printer.MoveTo(1);
    printer.Edit();
    printer.SetValue("Nam", "gone");
    EXPECT_THROW(printer.Post(), StoreError);
}

TEST_F(StoreTest, MovingPostsTheChangeInProgressAndCloseDropsIt) {
    Sqlite(file_,
           "CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN);"
           "INSERT INTO printer VALUES ('a', NULL, NULL, NULL);"
           "INSERT INTO printer VALUES ('b', NULL, NULL, NULL);");
    Table printer(db_, "printer", PrinterFields());
    printer.Open();
    printer.Edit();
    printer.SetValue("Nam", "a2");
    // Moving away posts the pending edit of row 0. Close drops the edit of row 1, so 'b' stays.
    printer.MoveTo(1);
    printer.Edit();
    printer.SetValue("Nam", "b2");
    printer.Close();
    EXPECT_EQ(Sqlite(file_, "SELECT Nam FROM printer ORDER BY rowid"), "a2\nb");
}

// Two programs on one file: a write that finds the file locked by the other waits for it
// instead of failing at once.
TEST_F(StoreTest, AWriteWaitsForAnotherWritersLock) {
    Sqlite(file_, "CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN);");
    Table printer(db_, "printer", PrinterFields());
    printer.Open();

    // `locked` reports whether the other connection holds the exclusive lock with its insert made.
    // `release` tells it the main thread is about to write.
    std::promise<bool> locked;
    std::promise<void> release;
    std::thread other([&] {
        {
            // This connection has its own name and is made and used only in this thread, as Qt
            // requires of a database connection.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(file_);
            bool ok = db.open();
            QSqlQuery q(db);
            ok = ok && q.exec(QStringLiteral("BEGIN EXCLUSIVE")) &&
                 q.exec(QStringLiteral("INSERT INTO printer (Nam) VALUES ('other')"));
            locked.set_value(ok);
            // Hold the lock a moment after the write below has begun waiting for it.
            release.get_future().wait();
            // Waiting 300 ms keeps the lock held after Post has started, so Post must wait rather
            // than find the file free.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            q.exec(QStringLiteral("COMMIT"));
            db.close();
        }
        // removeDatabase is called after the inner scope has destroyed both db and q, so no object
        // still uses the connection.
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    });
    // The main thread blocks here until the other thread holds the lock, and stops if it could not
    // take it.
    ASSERT_TRUE(locked.get_future().get());
    release.set_value();
    printer.Append();
    printer.SetValue("Nam", "mine");
    EXPECT_NO_THROW(printer.Post());
    other.join();
    // "other" comes first because its commit happened before the waiting Post could write.
    EXPECT_EQ(Sqlite(file_, "SELECT Nam FROM printer ORDER BY rowid"), "other\nmine");
}

TEST_F(StoreTest, EachDatabaseHasAConnectionOfItsOwn) {
    db_.CreateDatabase();
    Table printer(db_, "printer", PrinterFields());
    printer.CreateTable();
    auto second = std::make_unique<Database>();
    // Two Database objects get different connection names, so each opens its own connection.
    EXPECT_NE(second->ConnectionName(), db_.ConnectionName());
    second->SetFileName(file_);
    EXPECT_TRUE(second->TableExists("printer"));
    // Destroying `second` removes only its connection, so Post through db_ still works afterwards.
    second.reset();  // closing and removing its connection leaves ours alone
    printer.Open();
    printer.Append();
    printer.SetValue("Nam", "still works");
    EXPECT_NO_THROW(printer.Post());
}

}  // namespace
