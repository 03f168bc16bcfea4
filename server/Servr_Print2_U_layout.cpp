// The window's controls at their designed places, sizes and texts. The window is fixed at
// 636 x 375 (client area), designed at 96 pixels per inch with an 11-pixel font.

#include <qdrawutil.h>
#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <functional>

#include "platform/ui/DBNavigator.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SpinEdit.h"
#include "server/Servr_Print2_U.h"

namespace {

// The window's font: Tahoma where installed, else Liberation Sans, whose Latin letters
// take the room Tahoma's do; Persian letters, which it lacks, come from DejaVu Sans.
// Tahoma is named only when it is really there: fontconfig would otherwise answer for it
// with a wider look-alike.
QFont WindowFont(int pixelSize) {
    QStringList families;
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) families << QStringLiteral("Tahoma");
    families << QStringLiteral("Liberation Sans") << QStringLiteral("DejaVu Sans");
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

template <typename W>
W* Place(W* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

template <typename W>
W* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
    return Place(new W(parent), name, left, top, width, height);
}

QLabel* TextLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const QString& text) {
    auto* label = Make<QLabel>(parent, name, left, top, width, height);
    label->setText(text);
    return label;
}

// A caption sizes itself to its text, from its designed size on: with a font other than
// the designed one its text would otherwise be cut. It grows to the left and keeps its
// right edge, so it never runs under the box it names. Measured with the font the label
// finally has.
// A framed caption also needs room for its frame and for the indent a framed label keeps
// beside its text.
void FitCaptionLeftward(QLabel* label) {
    label->ensurePolished();
    const int needed = std::max(label->fontMetrics().horizontalAdvance(label->text()) + 1,
                                label->sizeHint().width());
    const QRect designed = label->geometry();
    if (needed <= designed.width()) return;
    const int right = designed.x() + designed.width();
    const int left = std::max(0, right - needed);
    label->setGeometry(left, designed.y(), right - left, designed.height());
}

// A word-wrapped caption keeps its width and grows downward to the height its lines take:
// the fallback font of its Persian letters sets taller lines than the designed font.
void FitWrappedCaptionDownward(QLabel* label) {
    label->ensurePolished();
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height()) label->resize(label->width(), needed);
}

QFrame* Panel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* p = Make<QFrame>(parent, name, left, top, width, height);
    p->setFrameStyle(QFrame::Panel | QFrame::Raised);
    p->setLineWidth(1);
    return p;
}

QPushButton* BitButton(QWidget* parent, const char* name, int left, int top, int width, int height,
                       const QString& text, const QIcon& picture) {
    auto* b = Make<QPushButton>(parent, name, left, top, width, height);
    b->setText(text);
    b->setIcon(picture);
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// A note of the window: centred lines, raised lettering with a coloured highlight, in a
// bumped frame. Its lines are separated by a single carriage return, which a plain label
// would not break at.
//
// Its size is fixed, so where the installed fonts set a line wider than the designed one
// the lettering gets smaller, a pixel at a time, until the widest line fits; otherwise
// that line would be cut at both ends.
class NoteLabel final : public QLabel {
  public:
    static constexpr int kDesignedPixelSize = 13;
    static constexpr int kSmallestPixelSize = 8;

    NoteLabel(QWidget* parent, QColor highlight) : QLabel(parent), highlight_(highlight) {
        setFrameStyle(QFrame::Box | QFrame::Raised);
        setLineWidth(1);
        setMidLineWidth(0);
        setFont(WindowFont(kDesignedPixelSize));
    }

    // Picks the largest pixel size up to the designed one at which every line, with the
    // pixel of highlight and shadow on either side, fits between the frame's sides.
    void FitText() {
        fittedText_ = text();
        fittedWidth_ = contentsRect().width();
        const QStringList lines = fittedText_.split(u'\r');
        const int room = fittedWidth_ - 2;
        QFont f = font();
        for (int size = kDesignedPixelSize; size >= kSmallestPixelSize; --size) {
            f.setPixelSize(size);
            const QFontMetrics metrics(f);
            int widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            if (widest <= room) break;
        }
        if (f != font()) setFont(f);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // The text or the size changed since the last fit (a label's text is set directly).
        if (text() != fittedText_ || contentsRect().width() != fittedWidth_) FitText();
        QPainter p(this);
        // The bump is drawn here, not by the style: a style sheet's label rule would draw it
        // in the colours of its transparent background, that is not at all.
        qDrawShadeRect(&p, rect(), palette(), false, lineWidth(), midLineWidth());
        QString shown = text();
        shown.replace(u'\r', QChar::LineSeparator);
        const QRect area = contentsRect();
        const int flags = Qt::AlignCenter;
        p.setFont(font());
        p.setLayoutDirection(Qt::LayoutDirectionAuto);
        p.setPen(highlight_);
        p.drawText(area.translated(-1, -1), flags, shown);
        p.setPen(palette().color(QPalette::Dark));
        p.drawText(area.translated(1, 1), flags, shown);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(area, flags, shown);
    }

  private:
    QColor highlight_;
    QString fittedText_;
    int fittedWidth_ = -1;
};

// Runs the handler on every double-click on the list, on a line or not, as the list's own
// double-click event does; the list still gets the click.
class DoubleClickFilter final : public QObject {
  public:
    DoubleClickFilter(QObject* parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) handler_();
        return false;
    }

  private:
    std::function<void()> handler_;
};

const QColor kInfoBackground(0xff, 0xff, 0xe1);  // the system's tool-tip colour
// The notes' highlights: the sending side's in yellow, the server side's in lime.
const QColor kYellow(0xff, 0xff, 0x00);
const QColor kLime(0x00, 0xff, 0x00);

}  // namespace

void TServer_Print_frm::BuildControls() {
    using ruvo::ui::Glyph;
    using ruvo::ui::GlyphIcon;

    setObjectName(QStringLiteral("Server_Print_frm"));
    setWindowTitle(QStringLiteral("Ruvo Print Server"));
    // A dialog frame: title bar with the close button only, fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(636, 375);
    setFont(WindowFont(11));  // before the controls, which take it over
    if (!ImageList1) ImageList1 = std::make_unique<ruvo::ui::ImageList>();
    setWindowIcon(ImageList1->Icon(ruvo::ui::ImageList::Printer));

    RzPanel1 = Panel(this, "RzPanel1", 0, 0, 317, 240);
    RzPanel2 = Panel(this, "RzPanel2", 319, 0, 317, 240);
    RzPanel3 = Panel(this, "RzPanel3", 0, 240, 636, 135);
    RzPanel5 = Panel(RzPanel3, "RzPanel5", 2, 2, 313, 131);
    RzPanel4 = Panel(RzPanel3, "RzPanel4", 319, 2, 315, 131);
    RzPanel6 = Panel(RzPanel5, "RzPanel6", 0, 106, 313, 25);

    // Server side.
    RzCheckBox1 = Make<QCheckBox>(RzPanel1, "RzCheckBox1", 34, 5, 113, 15);
    RzCheckBox1->setText(QStringLiteral("فعال بودن سرور چاپ"));
    RzLabel1 = TextLabel(RzPanel1, "RzLabel1", 32, 30, 37, 13, QStringLiteral("PortNo."));
    RzEdit3 = Make<QLineEdit>(RzPanel1, "RzEdit3", 75, 26, 56, 21);
    RzEdit3->setText(QStringLiteral("8082"));
    RzBitBtn3 = BitButton(RzPanel1, "RzBitBtn3", 132, 26, 61, 21, QStringLiteral("Save"),
                          GlyphIcon(Glyph::Floppy));
    RzBitBtn1 = BitButton(RzPanel1, "RzBitBtn1", 199, 7, 91, 40, QStringLiteral("انتخاب چاپگر"),
                          ImageList1->Icon(ruvo::ui::ImageList::Printer));
    RzLabel4 = TextLabel(RzPanel1, "RzLabel4", 37, 49, 32, 13, QStringLiteral("Printer"));
    RzEdit2 = Make<QLineEdit>(RzPanel1, "RzEdit2", 75, 53, 215, 21);
    RzEdit2->setPlaceholderText(QStringLiteral("Default"));
    RzLabel9 = Make<QLabel>(RzPanel1, "RzLabel9", 13, 80, 75, 26);
    RzLabel9->setText(QStringLiteral("لیست آی پی های این دستگاه"));
    RzLabel9->setWordWrap(true);
    RzLabel9->setAlignment(Qt::AlignCenter);
    // A click below its lines keeps the selection, so a double-click there copies it.
    ListBox2 = Make<ruvo::ui::ListBox>(RzPanel1, "ListBox2", 108, 80, 182, 41);
    ListBox2->setSortingEnabled(false);
    RzBitBtn6 = BitButton(RzPanel1, "RzBitBtn6", 40, 119, 62, 24, QStringLiteral("My IP"),
                          GlyphIcon(Glyph::Globe));
    RzMemo2 = Make<QPlainTextEdit>(RzPanel1, "RzMemo2", 108, 119, 182, 24);
    RzMemo2->setReadOnly(true);
    RzMemo2->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    RzMemo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RzMemo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RzMemo2->document()->setDocumentMargin(2);
    {
        QPalette pal = RzMemo2->palette();
        pal.setColor(QPalette::Base, kInfoBackground);
        RzMemo2->setPalette(pal);
    }
    RzLabel6 = Place(new NoteLabel(RzPanel1, kLime), "RzLabel6", 34, 149, 254, 76);
    RzLabel6->setText(
        QStringLiteral("اطلاعات چــاپگــر \rServer\r"
                       "درصورت وصل بودن به این کامپیوتر تنظیم وفعال\r"
                       "شود در غیر اینصورت کاربردی ندارد"));
    // Lies over the note's lower left corner.
    RzBitBtn5 =
        BitButton(RzPanel1, "RzBitBtn5", 34, 204, 30, 21, QString(), GlyphIcon(Glyph::Eraser));
    RzBitBtn5->raise();

    // Sending side.
    RzCheckBox2 = Make<QCheckBox>(RzPanel2, "RzCheckBox2", 32, 9, 131, 15);
    RzCheckBox2->setText(QStringLiteral("ارسال چاپ به سرور چاپ"));
    RzLabel3 = TextLabel(RzPanel2, "RzLabel3", 14, 33, 14, 13, QStringLiteral("IP:"));
    RzEdit1 = Make<QLineEdit>(RzPanel2, "RzEdit1", 34, 30, 121, 21);
    RzEdit1->setText(QStringLiteral("192.168.1.100"));
    RzLabel2 = TextLabel(RzPanel2, "RzLabel2", 188, 29, 21, 13, QStringLiteral("پورت"));
    RzEdit4 = Make<QLineEdit>(RzPanel2, "RzEdit4", 215, 30, 56, 21);
    RzEdit4->setText(QStringLiteral("8082"));
    RzMemo1 = Make<QPlainTextEdit>(RzPanel2, "RzMemo1", 32, 57, 137, 83);
    RzBitBtn2 = BitButton(RzPanel2, "RzBitBtn2", 175, 57, 118, 40,
                          QStringLiteral("فعال در پس زمینه"), GlyphIcon(Glyph::Flag));
    RzBitBtn7 = BitButton(RzPanel2, "RzBitBtn7", 175, 100, 118, 40, QStringLiteral("خروج کامل"),
                          ImageList1->Icon(ruvo::ui::ImageList::Exit));
    RzLabel5 = Place(new NoteLabel(RzPanel2, kYellow), "RzLabel5", 32, 149, 261, 76);
    RzLabel5->setText(
        QStringLiteral("این سمت مشخصات کامپیوتری\r"
                       "که می خواهید از چــاپگــر\r"
                       "آن اسفاده نمایید"));
    RzBitBtn4 = BitButton(RzPanel2, "RzBitBtn4", 31, 196, 62, 29, QStringLiteral("Test"),
                          ImageList1->Icon(ruvo::ui::ImageList::Printer));
    RzBitBtn4->raise();
    RzSpinEdit1 = Make<ruvo::ui::SpinEdit>(RzPanel2, "RzSpinEdit1", 244, 201, 49, 21);
    RzSpinEdit1->setRange(1, 500);
    RzSpinEdit1->setValue(1);

    // Bottom band: log and counter, grid of print servers.
    ListBox1 = Make<QListWidget>(RzPanel5, "ListBox1", 0, 0, 313, 106);
    RzLabel7 = Make<QLabel>(RzPanel6, "RzLabel7", 9, 2, 54, 15);
    RzLabel7->setText(QStringLiteral("تعداد چاپ :"));
    RzLabel7->setFrameStyle(QFrame::Box | QFrame::Plain);
    RzLabel8 = Make<QLabel>(RzPanel6, "RzLabel8", 65, 2, 52, 15);
    RzLabel8->setText(QStringLiteral("0"));
    RzLabel8->setAlignment(Qt::AlignCenter);
    RzLabel8->setFrameStyle(QFrame::Box | QFrame::Plain);
    DBGridEh1 = Make<QTableView>(RzPanel4, "DBGridEh1", 0, 0, 315, 106);
    RzDBNavigator1 = Make<ruvo::ui::DBNavigator>(RzPanel4, "RzDBNavigator1", 0, 106, 315, 25);

    // Every control gets the window's font of its own: a style sheet with rules for the
    // panels would otherwise hand the controls inside them the application's font.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child != RzLabel5 && child != RzLabel6) child->setFont(font());
    }
    // With the final fonts set: the captions grow leftward to their text, the check
    // boxes rightward, and the notes' lettering fits between their frames.
    for (QLabel* caption : {RzLabel1, RzLabel2, RzLabel3, RzLabel4, RzLabel7})
        FitCaptionLeftward(caption);
    FitWrappedCaptionDownward(RzLabel9);
    for (QCheckBox* box : {RzCheckBox1, RzCheckBox2}) {
        box->ensurePolished();
        const int needed = box->sizeHint().width();
        if (needed > box->width()) box->resize(needed, box->height());
    }
    for (QLabel* note : {RzLabel5, RzLabel6}) static_cast<NoteLabel*>(note)->FitText();

    // Event handlers, bound by name as the designer did.
    connect(RzCheckBox1, &QCheckBox::toggled, this, [this] { RzCheckBox1Click(); });
    connect(RzCheckBox2, &QCheckBox::toggled, this, [this] { RzCheckBox2Click(); });
    connect(RzBitBtn1, &QPushButton::clicked, this,
            [this] { ruvo::ui::RunGuarded([this] { RzBitBtn1Click(); }, this); });
    connect(RzBitBtn2, &QPushButton::clicked, this,
            [this] { ruvo::ui::RunGuarded([this] { RzBitBtn2Click(); }, this); });
    connect(RzBitBtn3, &QPushButton::clicked, this, [this] { RzBitBtn3Click(); });
    connect(RzBitBtn4, &QPushButton::clicked, this,
            [this] { ruvo::ui::RunGuarded([this] { RzBitBtn4Click(); }, this); });
    connect(RzBitBtn5, &QPushButton::clicked, this,
            [this] { ruvo::ui::RunGuarded([this] { RzBitBtn5Click(); }, this); });
    connect(RzBitBtn6, &QPushButton::clicked, this,
            [this] { ruvo::ui::RunGuarded([this] { RzBitBtn6Click(); }, this); });
    connect(RzBitBtn7, &QPushButton::clicked, this,
            [this] { ruvo::ui::RunGuarded([this] { RzBitBtn7Click(); }, this); });
    // Also on an empty list or below its lines: the handler then copies the selected line,
    // or reports index -1 when none is selected.
    ListBox2->viewport()->installEventFilter(new DoubleClickFilter(
        ListBox2, [this] { ruvo::ui::RunGuarded([this] { ListBox2DblClick(); }, this); }));
    connect(DBGridEh1, &QTableView::doubleClicked, this,
            [this] { ruvo::ui::RunGuarded([this] { DBGridEh1DblClick(); }, this); });
}
