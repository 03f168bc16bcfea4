#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

#include "platform/ui/DBNavigator.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SpinEdit.h"
#include "server/Servr_Print2_U.h"

namespace {

template <typename W>
W* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QFrame* Panel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* p = Make<QFrame>(parent, name, left, top, width, height);
    p->setFrameShape(QFrame::StyledPanel);
    return p;
}

}  // namespace

void TServer_Print_frm::BuildControls() {
    setObjectName(QStringLiteral("Server_Print_frm"));
    setWindowTitle(QStringLiteral("Ruvo Print Server"));
    setFixedSize(636, 375);

    RzPanel1 = Panel(this, "RzPanel1", 0, 0, 317, 240);
    RzPanel2 = Panel(this, "RzPanel2", 319, 0, 317, 240);
    RzPanel3 = Panel(this, "RzPanel3", 0, 240, 636, 135);
    RzPanel5 = Panel(RzPanel3, "RzPanel5", 2, 2, 313, 131);
    RzPanel4 = Panel(RzPanel3, "RzPanel4", 319, 2, 315, 131);
    RzPanel6 = Panel(RzPanel5, "RzPanel6", 0, 106, 313, 25);

    // Server side.
    RzCheckBox1 = Make<QCheckBox>(RzPanel1, "RzCheckBox1", 34, 5, 113, 15);
    RzCheckBox1->setText(QStringLiteral("فعال بودن سرور چاپ"));
    RzLabel1 = Make<QLabel>(RzPanel1, "RzLabel1", 32, 30, 37, 13);
    RzLabel1->setText(QStringLiteral("PortNo."));
    RzEdit3 = Make<QLineEdit>(RzPanel1, "RzEdit3", 75, 26, 56, 21);
    RzEdit3->setText(QStringLiteral("8082"));
    RzBitBtn3 = Make<QPushButton>(RzPanel1, "RzBitBtn3", 132, 26, 61, 21);
    RzBitBtn3->setText(QStringLiteral("Save"));
    RzBitBtn1 = Make<QPushButton>(RzPanel1, "RzBitBtn1", 199, 7, 91, 40);
    RzBitBtn1->setText(QStringLiteral("انتخاب چاپگر"));
    RzLabel4 = Make<QLabel>(RzPanel1, "RzLabel4", 37, 49, 32, 13);
    RzLabel4->setText(QStringLiteral("Printer"));
    RzEdit2 = Make<QLineEdit>(RzPanel1, "RzEdit2", 75, 53, 215, 21);
    RzEdit2->setPlaceholderText(QStringLiteral("Default"));
    RzLabel9 = Make<QLabel>(RzPanel1, "RzLabel9", 13, 80, 75, 26);
    RzLabel9->setText(QStringLiteral("لیست آی پی های این دستگاه"));
    RzLabel9->setWordWrap(true);
    RzLabel9->setAlignment(Qt::AlignCenter);
    ListBox2 = Make<QListWidget>(RzPanel1, "ListBox2", 108, 80, 182, 41);
    RzBitBtn6 = Make<QPushButton>(RzPanel1, "RzBitBtn6", 40, 119, 62, 24);
    RzBitBtn6->setText(QStringLiteral("My IP"));
    RzMemo2 = Make<QPlainTextEdit>(RzPanel1, "RzMemo2", 108, 119, 182, 24);
    RzMemo2->setReadOnly(true);
    RzLabel6 = Make<QLabel>(RzPanel1, "RzLabel6", 34, 149, 254, 76);
    RzBitBtn5 = Make<QPushButton>(RzPanel1, "RzBitBtn5", 34, 204, 30, 21);

    // Sending side.
    RzCheckBox2 = Make<QCheckBox>(RzPanel2, "RzCheckBox2", 32, 9, 131, 15);
    RzCheckBox2->setText(QStringLiteral("ارسال چاپ به سرور چاپ"));
    RzLabel3 = Make<QLabel>(RzPanel2, "RzLabel3", 14, 33, 14, 13);
    RzLabel3->setText(QStringLiteral("IP:"));
    RzEdit1 = Make<QLineEdit>(RzPanel2, "RzEdit1", 34, 30, 121, 21);
    RzEdit1->setText(QStringLiteral("192.168.1.100"));
    RzLabel2 = Make<QLabel>(RzPanel2, "RzLabel2", 188, 29, 21, 13);
    RzLabel2->setText(QStringLiteral("پورت"));
    RzEdit4 = Make<QLineEdit>(RzPanel2, "RzEdit4", 215, 30, 56, 21);
    RzEdit4->setText(QStringLiteral("8082"));
    RzMemo1 = Make<QPlainTextEdit>(RzPanel2, "RzMemo1", 32, 57, 137, 83);
    RzBitBtn2 = Make<QPushButton>(RzPanel2, "RzBitBtn2", 175, 57, 118, 40);
    RzBitBtn2->setText(QStringLiteral("فعال در پس زمینه"));
    RzBitBtn7 = Make<QPushButton>(RzPanel2, "RzBitBtn7", 175, 100, 118, 40);
    RzBitBtn7->setText(QStringLiteral("خروج کامل"));
    RzLabel5 = Make<QLabel>(RzPanel2, "RzLabel5", 32, 149, 261, 76);
    RzBitBtn4 = Make<QPushButton>(RzPanel2, "RzBitBtn4", 31, 196, 62, 29);
    RzBitBtn4->setText(QStringLiteral("Test"));
    RzSpinEdit1 = Make<ruvo::ui::SpinEdit>(RzPanel2, "RzSpinEdit1", 244, 201, 49, 21);
    RzSpinEdit1->setRange(1, 500);
    RzSpinEdit1->setValue(1);

    // Bottom band: log and counter, grid of print servers.
    ListBox1 = Make<QListWidget>(RzPanel5, "ListBox1", 0, 0, 313, 106);
    RzLabel7 = Make<QLabel>(RzPanel6, "RzLabel7", 9, 2, 54, 15);
    RzLabel7->setText(QStringLiteral("تعداد چاپ :"));
    RzLabel8 = Make<QLabel>(RzPanel6, "RzLabel8", 65, 2, 52, 15);
    RzLabel8->setText(QStringLiteral("0"));
    RzLabel8->setAlignment(Qt::AlignCenter);
    DBGridEh1 = Make<QTableView>(RzPanel4, "DBGridEh1", 0, 0, 315, 106);
    RzDBNavigator1 = Make<ruvo::ui::DBNavigator>(RzPanel4, "RzDBNavigator1", 0, 106, 315, 25);

    // Event handlers, bound by name as the designer did.
    connect(RzCheckBox1, &QCheckBox::toggled, this, [this] { RzCheckBox1Click(); });
    connect(RzCheckBox2, &QCheckBox::toggled, this, [this] { RzCheckBox2Click(); });
    connect(RzBitBtn1, &QPushButton::clicked, this, [this] {
        ruvo::ui::RunGuarded([this] { RzBitBtn1Click(); }, this);
    });
    connect(RzBitBtn2, &QPushButton::clicked, this, [this] { RzBitBtn2Click(); });
    connect(RzBitBtn3, &QPushButton::clicked, this, [this] { RzBitBtn3Click(); });
    connect(RzBitBtn4, &QPushButton::clicked, this, [this] {
        ruvo::ui::RunGuarded([this] { RzBitBtn4Click(); }, this);
    });
    connect(RzBitBtn5, &QPushButton::clicked, this, [this] { RzBitBtn5Click(); });
    connect(RzBitBtn6, &QPushButton::clicked, this, [this] {
        ruvo::ui::RunGuarded([this] { RzBitBtn6Click(); }, this);
    });
    connect(RzBitBtn7, &QPushButton::clicked, this, [this] { RzBitBtn7Click(); });
    connect(ListBox2, &QListWidget::itemDoubleClicked, this, [this] {
        ruvo::ui::RunGuarded([this] { ListBox2DblClick(); }, this);
    });
    connect(DBGridEh1, &QTableView::doubleClicked, this, [this] {
        ruvo::ui::RunGuarded([this] { DBGridEh1DblClick(); }, this);
    });
}
