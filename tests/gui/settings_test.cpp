// The settings database as the form uses it: real SQLite files in a temporary folder that
// stands for the executable's folder, written and read back with the sqlite3 tool; the
// form constructed over them; the save; the grid and its navigator.

#include <QDir>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "platform/store/Database.h"
#include "platform/ui/DBNavigator.h"
#include "platform/ui/TableModel.h"
#include "tests/gui/SettingsFixture.h"

namespace settingstest {
namespace {

using ruvo::ui::Button;

QString Row(const char* nam, const char* ip, const char* port, const char* a) {
    return QStringLiteral("INSERT INTO printer VALUES (%1, %2, %3, %4);")
        .arg(QString::fromUtf8(nam), QString::fromUtf8(ip), QString::fromUtf8(port),
             QString::fromUtf8(a));
}

QString ServerRow(const QString& port, const QString& name, const char* active) {
    return QStringLiteral("INSERT INTO srv_seting VALUES (%1, %2, %3);")
        .arg(port, name, QString::fromUtf8(active));
}

class SettingsTest : public FormTest {
  protected:
    TServer_Print_frm& f() { return *form_; }

    QStringList LogLines() const {
        QStringList lines;
        for (int i = 0; i < form_->ListBox1->count(); ++i)
            lines << form_->ListBox1->item(i)->text();
        return lines;
    }
    // The stored server settings, as the sqlite3 tool reads them.
    QString StoredServer() {
        return Sqlite(file_, "SELECT count(*) FROM srv_seting") + u';' +
               Sqlite(file_, "SELECT quote(Port), quote(Print_Nam), quote(Active) FROM srv_seting");
    }
};

TEST_F(SettingsTest, FirstStartCreatesTheFileWithBothTablesAndChangesNoBox) {
    ASSERT_FALSE(QFile::exists(file_));
    StartForm();
    ASSERT_TRUE(QFile::exists(file_));
    const QString schema = Sqlite(file_, ".schema");
    EXPECT_TRUE(schema.contains(
        R"("printer" ("Nam" TEXT(40), "IP" TEXT(20), "Port" INTEGER, "A" BOOLEAN))"))
        << schema.toStdString();
    EXPECT_TRUE(
        schema.contains(R"("srv_seting" ("Port" INTEGER, "Print_Nam" TEXT(40), "Active" BOOLEAN))"))
        << schema.toStdString();
    EXPECT_EQ(
        Sqlite(file_, "SELECT (SELECT count(*) FROM printer) + (SELECT count(*) FROM srv_seting)"),
        "0");
    ExpectDesignValues();
    EXPECT_TRUE(f().ABSTable1->Active());
    EXPECT_EQ(f().DataSource1->rowCount(), 0);
    EXPECT_TRUE(Boxes().empty());
}

// A table missing from an existing file is created; the other is left exactly as it is.
TEST_F(SettingsTest, AMissingTableIsCreatedAndAnExistingOneLeftAlone) {
    Sqlite(file_,
           "CREATE TABLE printer (Nam VARCHAR(40), IP TEXT, Port INT, A BOOL, Note TEXT);"
           "INSERT INTO printer VALUES ('n1', '127.0.0.9', 9009, 1, 'kept');");
    StartForm();
    const QString schema = Sqlite(file_, ".schema");
    EXPECT_TRUE(schema.contains(
        "CREATE TABLE printer (Nam VARCHAR(40), IP TEXT, Port INT, A BOOL, Note TEXT)"));
    EXPECT_TRUE(schema.contains(
        R"("srv_seting" ("Port" INTEGER, "Print_Nam" TEXT(40), "Active" BOOLEAN))"));
    EXPECT_EQ(f().RzEdit1->text(), "127.0.0.9");
    EXPECT_TRUE(f().RzCheckBox2->isChecked());
    EXPECT_EQ(Sqlite(file_, "SELECT Note FROM printer"), "kept");
}

// The print server chosen at start: the first marked row in stored order, else the first.
TEST_F(SettingsTest, TheFirstMarkedRowOrElseTheFirstRowFillsTheSendingSide) {
    const struct {
        const char* marks[4];
        bool sends;
        int row;  // counted from 0
    } cases[] = {
        {{"0", "1", "0", "1"}, true, 1},
        {{"0", "0", "0", "0"}, false, 0},
        {{"NULL", "0", "NULL", "1"}, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.marks[0] << c.marks[1] << c.marks[2] << c.marks[3]);
        form_.reset();
        QFile::remove(file_);
        SendToServer = 0;
        QString rows;
        for (int i = 0; i < 4; ++i) {
            rows += QStringLiteral("INSERT INTO printer VALUES ('سرور %1', '127.0.0.%1', %2, %3);")
                        .arg(i + 1)
                        .arg(9000 + i + 1)
                        .arg(QString::fromLatin1(c.marks[i]));
        }
        WriteSettings(rows);
        StartForm();
        const int n = c.row + 1;
        EXPECT_EQ(f().RzEdit1->text(), QStringLiteral("127.0.0.%1").arg(n));
        EXPECT_EQ(f().RzEdit4->text(), QString::number(9000 + n));
        EXPECT_EQ(f().RzMemo1->toPlainText(), QStringLiteral("سرور %1").arg(n));
        EXPECT_EQ(f().RzCheckBox2->isChecked(), c.sends);
        EXPECT_EQ(SendToServer, c.sends ? 1 : 0);
        EXPECT_EQ(f().ABSTable1->RecNo(), c.row);
        EXPECT_EQ(f().DBGridEh1->currentIndex().row(), c.row) << "the grid shows the chosen row";
        // The server side is not touched by the list of print servers.
        EXPECT_EQ(f().RzEdit3->text(), "8082");
        EXPECT_FALSE(f().RzCheckBox1->isChecked());
    }
}

TEST_F(SettingsTest, NullFieldsReadAsEmptyTextZeroAndOff) {
    WriteSettings(Row("NULL", "NULL", "NULL", "NULL") + Row("'second'", "'127.0.0.2'", "2", "0") +
                  "INSERT INTO srv_seting VALUES (NULL, NULL, NULL);");
    StartForm();
    EXPECT_EQ(f().RzEdit1->text(), "");
    EXPECT_EQ(f().RzEdit4->text(), "0");
    EXPECT_EQ(f().RzMemo1->toPlainText(), "");
    EXPECT_FALSE(f().RzCheckBox2->isChecked());
    EXPECT_EQ(f().RzEdit3->text(), "0");
    EXPECT_EQ(f().RzEdit2->text(), "");
    EXPECT_FALSE(f().RzCheckBox1->isChecked());
    EXPECT_FALSE(f().IdTCPServer1->Active());
    EXPECT_TRUE(Boxes().empty());
}

// A stored server-on setting starts the service during construction, on the stored port
// (its low 16 bits) and with the stored printer already in the box.
TEST_F(SettingsTest, StoredServerOnStartsTheServiceOnItsPort) {
    const std::uint16_t p = FreePort();
    const QString stored[] = {QString::number(p), QString::number(p + 65536)};  // as 70000 -> 4464
    for (const QString& port : stored) {
        SCOPED_TRACE(port.toStdString());
        form_.reset();
        QFile::remove(file_);
        WriteSettings(ServerRow(port, "'RuvoPdf'", "1"));
        StartForm();
        ASSERT_TRUE(f().IdTCPServer1->Active());
        EXPECT_TRUE(Listening(p));
        EXPECT_TRUE(f().RzCheckBox1->isChecked());
        EXPECT_FALSE(f().RzEdit3->isEnabled());
        EXPECT_EQ(f().RzEdit3->text(), QString::number(p));
        EXPECT_EQ(f().RzEdit2->text(), "RuvoPdf");
        EXPECT_EQ(f().PrinterBoxText(), "RuvoPdf");
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(SettingsTest, StoredServerOffShowsTheStoredPortAsItIs) {
    for (const char* port : {"70000", "-1", "9100"}) {
        SCOPED_TRACE(port);
        form_.reset();
        QFile::remove(file_);
        WriteSettings(ServerRow(QString::fromLatin1(port), "'  spaced  '", "0"));
        StartForm();
        EXPECT_FALSE(f().IdTCPServer1->Active());
        EXPECT_FALSE(f().RzCheckBox1->isChecked());
        EXPECT_TRUE(f().RzEdit3->isEnabled());
        EXPECT_EQ(f().RzEdit3->text(), QString::fromLatin1(port));
        EXPECT_EQ(f().RzEdit2->text(), "  spaced  ");
    }
}

// A failed start from the stored setting shows one error box although the window is
// hidden, leaves the switch off, and the rest of start-up goes on (the send switch).
TEST_F(SettingsTest, StoredServerOnWithThePortInUseShowsOneErrorAndGoesOn) {
    PortHolder holder;
    ASSERT_TRUE(holder.ok());
    const std::uint16_t p = holder.port();
    WriteSettings(ServerRow(QString::number(p), "''", "1") +
                  Row("'main'", "'127.0.0.1'", "8082", "1"));
    StartForm();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kBindFailure);
    EXPECT_FALSE(f().isVisible());
    EXPECT_FALSE(f().IdTCPServer1->Active());
    EXPECT_FALSE(f().RzCheckBox1->isChecked());
    EXPECT_TRUE(f().RzEdit3->isEnabled());
    EXPECT_EQ(f().RzEdit3->text(), QString::number(p));
    EXPECT_TRUE(f().RzCheckBox2->isChecked());
    EXPECT_EQ(SendToServer, 1);
}

// The save writes the one row of srv_seting: the port by the port-text rule (no range
// check), the printer name trimmed of blanks and control characters, the switch's state.
TEST_F(SettingsTest, SaveStoresTheServerSideInOneRow) {
    StartForm();
    const struct {
        const char* port;
        const char* name;
        const char* stored;
    } cases[] = {
        {"abc", "HP", "8082|'HP'|0"},
        {"", "", "8082|''|0"},
        {"9000 ", "  HP LaserJet  ", "8082|'HP LaserJet'|0"},
        {" 9000", "\t چاپگر اداره \r\n", "9000|'چاپگر اداره'|0"},
        {"$2328", "RuvoPdf", "9000|'RuvoPdf'|0"},
        {"70000", "RuvoPdf", "70000|'RuvoPdf'|0"},
        {"-1", "RuvoPdf", "-1|'RuvoPdf'|0"},
    };
    int saves = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        f().RzEdit3->setText(QString::fromUtf8(c.port));
        f().RzEdit2->setText(QString::fromUtf8(c.name));
        f().RzBitBtn3->click();
        ++saves;
        EXPECT_EQ(StoredServer(), QStringLiteral("1;") + QString::fromUtf8(c.stored));
        EXPECT_EQ(LogLines(), QStringList(saves, QStringLiteral("Save Setup Server")));
        // The save changes nothing that runs or shows, apart from the log.
        EXPECT_EQ(f().RzEdit3->text(), QString::fromUtf8(c.port));
        EXPECT_EQ(f().RzEdit2->text(), QString::fromUtf8(c.name));
    }

    // While the service listens the save stores it on, with the port it was given.
    const std::uint16_t p = FreePort();
    f().RzEdit3->setText(QString::number(p + 65536));
    f().RzCheckBox1->setChecked(true);
    ASSERT_TRUE(f().IdTCPServer1->Active());
    f().RzBitBtn3->click();
    EXPECT_EQ(StoredServer(), QStringLiteral("1;%1|'RuvoPdf'|1").arg(p));
    f().RzCheckBox1->setChecked(false);
    f().RzBitBtn3->click();
    EXPECT_EQ(StoredServer(), QStringLiteral("1;%1|'RuvoPdf'|0").arg(p));
    EXPECT_TRUE(Boxes().empty());
}

// A stored server setting is picked up by the next start: the save and the loading agree.
TEST_F(SettingsTest, WhatIsSavedIsLoadedAtTheNextStart) {
    StartForm();
    f().RzEdit3->setText(QStringLiteral("$2328"));
    f().RzEdit2->setText(QStringLiteral("  RuvoPdf2 "));
    f().RzBitBtn3->click();
    form_.reset();
    StartForm();
    EXPECT_EQ(f().RzEdit3->text(), "9000");
    EXPECT_EQ(f().RzEdit2->text(), "RuvoPdf2");
    EXPECT_FALSE(f().RzCheckBox1->isChecked());
}

// A stored table whose columns don't fit fails to open: where that happens decides how far
// start-up got. Nothing is shown and the file's tables stay as they were.
TEST_F(SettingsTest, AMissingOrRetypedColumnStopsTheStartSilently) {
    const char* goodPrinter =
        "CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN);";
    const char* goodServer =
        "CREATE TABLE srv_seting (Port INTEGER, Print_Nam TEXT(40), Active BOOLEAN);";
    const struct {
        const char* printer;
        const char* server;
        bool sendingSideFilled;
    } cases[] = {
        {"CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER);", goodServer, false},
        {"CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port TEXT, A BOOLEAN);", goodServer,
         false},
        {"CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A INTEGER);", goodServer,
         false},
        {goodPrinter, "CREATE TABLE srv_seting (Port INTEGER, Print_Nam TEXT(40));", true},
        {goodPrinter, "CREATE TABLE srv_seting (Port INTEGER, Print_Nam INTEGER, Active BOOLEAN);",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.printer) + c.server);
        form_.reset();
        QFile::remove(file_);
        SendToServer = 0;
        const QString printerRow =
            QString::fromLatin1(c.printer).contains("A BOOLEAN")
                ? Row("'n'", "'127.0.0.5'", "9005", "1")
                : QStringLiteral("INSERT INTO printer (Nam, IP) VALUES ('n', '127.0.0.5');");
        Sqlite(file_, QString::fromLatin1(c.printer) + c.server + printerRow +
                          "INSERT INTO srv_seting (Port, Print_Nam) VALUES (9100, 1);");
        const QString schema = Sqlite(file_, ".schema");
        StartForm();
        if (c.sendingSideFilled) {
            EXPECT_EQ(f().RzEdit1->text(), "127.0.0.5");
            EXPECT_EQ(f().RzEdit4->text(), "9005");
            EXPECT_EQ(f().RzMemo1->toPlainText(), "n");
            // The marked row was found, but start-up stopped before the send switch.
            EXPECT_FALSE(f().RzCheckBox2->isChecked());
            EXPECT_EQ(SendToServer, 0);
            EXPECT_EQ(f().RzEdit3->text(), "8082");
            EXPECT_EQ(f().RzEdit2->text(), "");
            EXPECT_FALSE(f().RzCheckBox1->isChecked());
        } else {
            ExpectDesignValues();
            EXPECT_FALSE(f().ABSTable1->Active());
        }
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(Sqlite(file_, ".schema"), schema);
    }
}

TEST_F(SettingsTest, AFileThatIsNotADatabaseIsLeftAloneAndNothingIsLoaded) {
    {
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("192.168.1.7 8082 not a database\n");
    }
    const QByteArray before = ReadFile(file_);
    StartForm();
    ExpectDesignValues();
    EXPECT_FALSE(f().ABSTable1->Active());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadFile(file_), before);
}

// A database whose pages past the first were overwritten: the tables are listed but can't
// be read, so nothing is loaded and nothing is shown.
TEST_F(SettingsTest, ADamagedFileLoadsNothing) {
    QString rows;
    for (int i = 0; i < 200; ++i)
        rows += Row("'a rather long print server name here'", "'127.0.0.1'", "8082", "1");
    WriteSettings(rows + ServerRow("9100", "'x'", "1"));
    {
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_GT(f.size(), 8192);
        f.seek(4096);  // keep page 1 (header and list of tables), spoil the rest
        f.write(QByteArray(f.size() - 4096, '\xA5'));
    }
    StartForm();
    ExpectDesignValues();
    EXPECT_FALSE(f().ABSTable1->Active());
    EXPECT_TRUE(Boxes().empty());
}

// A small file system of the test's own (tests run as root, so permission bits would not
// stop a write): mounted read-only, or filled up, on demand; unmounted at the end.
class Tmpfs {
  public:
    explicit Tmpfs(const QString& dir) : dir_(dir) {
        QDir().mkpath(dir_);
        ok_ = Mount({"-t", "tmpfs", "-o", "size=1m", "tmpfs", dir_});
    }
    ~Tmpfs() {
        if (ok_) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir_});
    }
    bool ok() const { return ok_; }
    bool ReadOnly() { return Mount({"-o", "remount,ro", dir_}); }
    // Fills the file system with one file until no byte more fits.
    bool Fill() {
        QFile filler(dir_ + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly)) return false;
        const QByteArray chunk(4096, 'f');
        while (filler.write(chunk) == chunk.size() && filler.flush()) {
        }
        return true;
    }
    void Unfill() { QFile::remove(dir_ + QStringLiteral("/filler")); }

  private:
    static bool Mount(const QStringList& args) {
        return QProcess::execute(QStringLiteral("mount"), args) == 0;
    }
    QString dir_;
    bool ok_ = false;
};

TEST_F(SettingsTest, AFolderThatCannotBeWrittenLoadsNothingAndShowsNothing) {
    Tmpfs fs(dir_.filePath(QStringLiteral("ro")));
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    ASSERT_TRUE(fs.ReadOnly());
    UseFolder(dir_.filePath(QStringLiteral("ro")));
    StartForm();
    EXPECT_FALSE(QFile::exists(file_));
    ExpectDesignValues();
    EXPECT_FALSE(f().ABSTable1->Active());
    EXPECT_TRUE(Boxes().empty());
    form_.reset();
}

// A save whose writing fails (the disk is full) shows nothing, logs nothing and leaves the
// stored row as it was.
TEST_F(SettingsTest, ASaveThatCannotWriteIsDroppedSilently) {
    Tmpfs fs(dir_.filePath(QStringLiteral("fs")));
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    UseFolder(dir_.filePath(QStringLiteral("fs")));
    StartForm();
    f().RzEdit3->setText(QStringLiteral("9000"));
    f().RzBitBtn3->click();
    ASSERT_EQ(LogLines().size(), 1);

    ASSERT_TRUE(fs.Fill());
    f().RzEdit3->setText(QStringLiteral("9001"));
    f().RzEdit2->setText(QString(3000, u'x'));
    f().RzBitBtn3->click();
    EXPECT_EQ(LogLines().size(), 1);
    EXPECT_TRUE(Boxes().empty());
    fs.Unfill();
    EXPECT_EQ(StoredServer(), "1;9000|''|0");

    // Once there is room again the next save goes through, still as the only row.
    f().RzEdit2->setText(QStringLiteral("p"));
    f().RzBitBtn3->click();
    EXPECT_EQ(LogLines().size(), 2);
    EXPECT_EQ(StoredServer(), "1;9001|'p'|0");
    form_.reset();
}

// ---- the grid of print servers and its navigator ----

class GridTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        WriteSettings(Row("'first'", "'127.0.0.1'", "9001", "0") +
                      Row("'second'", "'127.0.0.2'", "9002", "1") +
                      Row("'third'", "'127.0.0.3'", "NULL", "0"));
        StartForm();
        ClearBoxes();
    }
    QToolButton* Nav(ruvo::ui::DBNavigator::Action a) { return f().RzDBNavigator1->ButtonOf(a); }
    QString StoredPrinters() {
        return Sqlite(
            file_,
            "SELECT quote(Nam), quote(IP), quote(Port), quote(A) FROM printer ORDER BY rowid");
    }
    void DoubleClickRow(int row) {
        f().DBGridEh1->setCurrentIndex(f().DataSource1->index(row, 1));
        emit f().DBGridEh1->doubleClicked(f().DataSource1->index(row, 1));
    }
};

TEST_F(GridTest, ShowsTheListOfPrintServersAsDesigned) {
    QTableView* grid = f().DBGridEh1;
    auto* model = grid->model();
    ASSERT_EQ(model, f().DataSource1);
    ASSERT_EQ(model->columnCount(), 4);
    ASSERT_EQ(model->rowCount(), 3);
    const char* titles[] = {"نام چاپگر", "IP", "Port", "A"};
    const int widths[] = {106, 103, 40, 24};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(titles[c]));
        EXPECT_EQ(grid->columnWidth(c), widths[c]);
        EXPECT_EQ(model->index(0, c).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    EXPECT_EQ(model->index(1, 0).data().toString(), "second");
    EXPECT_EQ(model->index(1, 2).data().toString(), "9002");
    EXPECT_EQ(model->index(2, 2).data().toString(), "") << "an empty port shows as an empty cell";
    EXPECT_EQ(model->index(1, 3).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model->index(0, 3).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    const QColor blue(138, 157, 225);
    EXPECT_EQ(model->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), blue);
    EXPECT_FALSE(model->index(1, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(model->index(2, 3).data(Qt::BackgroundRole).value<QColor>(), blue);
}

TEST_F(GridTest, DoubleClickCopiesTheCurrentRowAndNothingElse) {
    ASSERT_TRUE(f().RzCheckBox2->isChecked());
    DoubleClickRow(2);
    EXPECT_EQ(f().RzEdit1->text(), "127.0.0.3");
    EXPECT_EQ(f().RzEdit4->text(), "0");
    EXPECT_EQ(f().RzMemo1->toPlainText(), "third");
    EXPECT_TRUE(f().RzCheckBox2->isChecked()) << "the send switch is not touched";
    EXPECT_EQ(SendToServer, 1);
    DoubleClickRow(0);
    EXPECT_EQ(f().RzEdit1->text(), "127.0.0.1");
    EXPECT_EQ(f().RzEdit4->text(), "9001");
    EXPECT_EQ(f().RzMemo1->toPlainText(), "first");
    EXPECT_EQ(
        StoredPrinters(),
        "'first'|'127.0.0.1'|9001|0\n'second'|'127.0.0.2'|9002|1\n'third'|'127.0.0.3'|NULL|0");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(GridTest, DoubleClickOnAnEmptyListChangesNothing) {
    form_.reset();
    QFile::remove(file_);
    WriteSettings(QString());
    StartForm();
    f().RzEdit1->setText(QStringLiteral("127.0.0.77"));
    emit f().DBGridEh1->doubleClicked(QModelIndex());
    f().DBGridEh1DblClick();
    EXPECT_EQ(f().RzEdit1->text(), "127.0.0.77");
    EXPECT_EQ(f().RzEdit4->text(), "8082");
}

// No cell can be changed until the navigator's edit or insert; post stores, cancel drops.
TEST_F(GridTest, NavigatorEditsTheListAndNothingChangesWithoutIt) {
    using A = ruvo::ui::DBNavigator::Action;
    auto* model = f().DataSource1;
    const QString before = StoredPrinters();

    f().DBGridEh1->setCurrentIndex(model->index(0, 0));
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(0, 3)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->setData(model->index(0, 0), QStringLiteral("typed")));
    EXPECT_FALSE(Nav(A::Post)->isEnabled());
    EXPECT_FALSE(Nav(A::Cancel)->isEnabled());
    EXPECT_TRUE(Nav(A::Edit)->isEnabled());

    // Edit, then cancel: nothing stored.
    Nav(A::Edit)->click();
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(1, 0)) & Qt::ItemIsEditable)
        << "only the row being changed";
    EXPECT_TRUE(model->setData(model->index(0, 0), QStringLiteral("renamed")));
    Nav(A::Cancel)->click();
    EXPECT_EQ(model->index(0, 0).data().toString(), "first");
    EXPECT_EQ(StoredPrinters(), before);

    // Edit, then post.
    Nav(A::Edit)->click();
    EXPECT_TRUE(model->setData(model->index(0, 1), QStringLiteral("127.0.0.11")));
    EXPECT_TRUE(model->setData(model->index(0, 2), 9011));
    EXPECT_TRUE(model->setData(model->index(0, 3), Qt::Checked, Qt::CheckStateRole));
    Nav(A::Post)->click();
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);

    // Insert, then cancel; insert, then post.
    Nav(A::Insert)->click();
    EXPECT_EQ(model->rowCount(), 4);
    Nav(A::Cancel)->click();
    EXPECT_EQ(model->rowCount(), 3);
    Nav(A::Insert)->click();
    EXPECT_EQ(f().DBGridEh1->currentIndex().row(), 3);
    EXPECT_TRUE(model->setData(model->index(3, 0), QStringLiteral("چهارم")));
    EXPECT_TRUE(model->setData(model->index(3, 1), QStringLiteral("127.0.0.4")));
    Nav(A::Post)->click();

    EXPECT_EQ(
        StoredPrinters(),
        "'first'|'127.0.0.11'|9011|1\n'second'|'127.0.0.2'|9002|1\n'third'|'127.0.0.3'|NULL|0\n"
        "'چهارم'|'127.0.0.4'|NULL|NULL");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(GridTest, DeleteAsksFirst) {
    using A = ruvo::ui::DBNavigator::Action;
    f().DBGridEh1->setCurrentIndex(f().DataSource1->index(1, 0));

    answer_ = Button::Cancel;
    Nav(A::Delete)->click();
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Delete selected record?");
    EXPECT_EQ(boxes[0].buttons, (std::vector<Button>{Button::Ok, Button::Cancel}));
    EXPECT_EQ(f().DataSource1->rowCount(), 3);

    answer_ = Button::Ok;
    Nav(A::Delete)->click();
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(f().DataSource1->rowCount(), 2);
    EXPECT_EQ(StoredPrinters(), "'first'|'127.0.0.1'|9001|0\n'third'|'127.0.0.3'|NULL|0");
}

}  // namespace
}  // namespace settingstest
