/*
 * Implements the document limits and the process-wide memory promises. The allowance functions
 * turn a document's byte size into caps that grow with it. ScanXmlShape makes one pass over raw
 * XML bytes and CheckMarks one over a text, each returning a refusal message or nullopt.
 * CheckRichText runs HtmlScan, which tracks the stack of HTML elements Qt would keep open and
 * tallies tables, cells, lists and items into a weight. MemoryPromise objects share one
 * outstanding total under a mutex, checked against the machine's available memory.
 */
#include "platform/report/DocumentLimits.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace ruvo::report::limits {
namespace {

// Only XML's four whitespace characters; every other byte, non-ASCII included, can belong to a
// name.
bool XmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bytes from `from` up to and including the next `end`; the end of the bytes when it
// never comes (the XML reader refuses that).
qsizetype After(QByteArrayView bytes, qsizetype from, QByteArrayView end) {
    const qsizetype at = bytes.indexOf(end, from);
    return at < 0 ? bytes.size() : at + end.size();
}

}  // namespace

// Negative sizes count as zero, so the allowance is never below kModelBase. Example: a 1 MiB
// document gets 8 × 1,048,576 + 8,388,608 bytes, 16 MiB.
std::int64_t ModelAllowance(std::int64_t documentBytes) {
    return kModelFactor * std::max<std::int64_t>(0, documentBytes) + kModelBase;
}

// Example: 64,000 bytes give 1,000 + 64,000 / 256 = 1,250 pages; kPages is reached at 9,000 × 256
// = 2,304,000 bytes.
std::int64_t PageAllowance(std::int64_t documentBytes) {
    return std::min<std::int64_t>(
        kPages, kFreePages + std::max<std::int64_t>(0, documentBytes) / kBytesPerPage);
}

// Integer division: a 100,000-byte document allows 8,000 + 6,250 = 14,250 bytes of bar-code data.
std::int64_t BarcodeAllowance(std::int64_t documentBytes) {
    return kBarcodeLength + std::max<std::int64_t>(0, documentBytes) / kBytesPerBarcodeByte;
}

// Example: a 1,000,000-byte document's rich texts may weigh 4,000,000 + 6,000,000 = 10,000,000.
std::int64_t RichTextAllowance(std::int64_t documentBytes) {
    return kRichTextFreeWeight + kRichTextWeightPerByte * std::max<std::int64_t>(0, documentBytes);
}

// Counts marks by code point, joining a valid surrogate pair first so marks outside the BMP count
// too; an unpaired surrogate is taken as itself, is no mark and resets the run. Example: a letter
// followed by 31 marks is refused at the 31st.
std::optional<QString> CheckMarks(QStringView text) {
    int inARow = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        // Any non-mark resets the run, so only consecutive marks count.
        inARow = QChar::isMark(c) ? inARow + 1 : 0;
        if (inARow > kMarksInARow)
            return QStringLiteral("a text has more than %1 combining marks in a row")
                .arg(kMarksInARow);
    }
    return std::nullopt;
}

// Walks from one '<' to the next, skipping the insides of processing instructions, comments and
// CDATA so their text is not taken for tags; text between tags is never examined. Only counts and
// lengths are checked; malformed input is passed over for the XML reader to refuse.
std::optional<QString> ScanXmlShape(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    int depth = 0;
    int namespaces = 0;
    qsizetype i = 0;
    // A name ends at whitespace, '=', '>', '/', '<' or the end of the bytes.
    const auto nameEnd = [&](qsizetype from) {
        qsizetype j = from;
        while (j < n && !XmlBlank(bytes[j]) && bytes[j] != '=' && bytes[j] != '>' &&
               bytes[j] != '/' && bytes[j] != '<')
            ++j;
        return j;
    };
    while (i < n) {
        const qsizetype open = bytes.indexOf('<', i);
        if (open < 0) break;
        i = open + 1;
        const QByteArrayView rest = bytes.sliced(i);
        if (rest.startsWith("?")) {
            i = After(bytes, i, "?>");
        } else if (rest.startsWith("!--")) {
            // Searching from after "!--" keeps the opening dashes of "<!-->" from being read as
            // its end.
            i = After(bytes, i + 3, "-->");
        } else if (rest.startsWith("![CDATA[")) {
            i = After(bytes, i + 8, "]]>");
        } else if (rest.startsWith("!")) {
            // A document type declaration, or something that is no XML at all.
            return QStringLiteral("a document type declaration is not allowed");
        } else if (rest.startsWith("/")) {
            // A stray end tag never drives depth below zero, so it can't hide later nesting.
            depth = std::max(0, depth - 1);
            i = After(bytes, i, ">");
        } else {
            // Example: "<a:b x='1'>" yields the name "a:b", three bytes long, then one attribute.
            const qsizetype end = nameEnd(i);
            if (end - i > kNameLength)
                return QStringLiteral("an element's name is longer than %1 bytes").arg(kNameLength);
            if (++depth > kElementDepth)
                return QStringLiteral("elements are nested more than %1 deep").arg(kElementDepth);
            i = end;
            int attributes = 0;
            while (i < n) {
                while (i < n && XmlBlank(bytes[i])) ++i;
                if (i >= n) break;
                if (bytes[i] == '>') {
                    ++i;
                    break;
                }
                if (bytes[i] == '/' && i + 1 < n && bytes[i + 1] == '>') {
                    // A self-closed element adds no depth, so the increment made for its name is
                    // undone.
                    --depth;
                    i += 2;
                    break;
                }
                const qsizetype start = i;
                const qsizetype stop = nameEnd(i);
                // A byte that can't start a name, such as a stray quote, is stepped over one at a
                // time so the loop always advances.
                if (stop == start) {
                    ++i;  // not XML; the reader will say so
                    continue;
                }
                if (stop - start > kNameLength)
                    return QStringLiteral("an attribute's name is longer than %1 bytes")
                        .arg(kNameLength);
                if (++attributes > kAttributesPerElement)
                    return QStringLiteral("an element has more than %1 attributes")
                        .arg(kAttributesPerElement);
                const QByteArrayView name = bytes.sliced(start, stop - start);
                // Counted across the whole document, not per element; default and prefixed
                // declarations both count.
                if ((name == "xmlns" || name.startsWith("xmlns:")) &&
                    ++namespaces > kNamespaceDeclarations)
                    return QStringLiteral("the document declares more than %1 namespaces")
                        .arg(kNamespaceDeclarations);
                i = stop;
                while (i < n && XmlBlank(bytes[i])) ++i;
                if (i < n && bytes[i] == '=') {
                    ++i;
                    while (i < n && XmlBlank(bytes[i])) ++i;
                    // A quoted value is skipped to the same quote, so '>' or '<' inside it can't
                    // end the tag, and an unclosed quote runs to the end of the bytes. An unquoted
                    // value is not skipped; its bytes are read as the next attribute's name.
                    if (i < n && (bytes[i] == '"' || bytes[i] == '\'')) {
                        const qsizetype close = bytes.indexOf(bytes[i], i + 1);
                        i = close < 0 ? n : close + 1;
                    }
                }
            }
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- rich text
//
// Follows the way Qt's HTML reader splits a text into tags, so that what it counts as open
// is at least what Qt will have open.
namespace {

// Scans a rich text's HTML once, keeping a stack of elements that may still be open. Run must come
// before Weight, which reads the counts Run gathers; the scan stops at the first limit passed.
class HtmlScan {
  public:
    explicit HtmlScan(QStringView t) : t_(t) {}

    // The length is checked first, so an over-long text is refused without being scanned.
    std::optional<QString> Run() {
        if (t_.size() > kTextLength)
            return QStringLiteral("a rich text is longer than %1 characters").arg(kTextLength);
        while (pos_ < t_.size()) {
            const qsizetype open = t_.indexOf(u'<', pos_);
            if (open < 0) break;
            pos_ = open + 1;
            if (auto refused = Tag()) return refused;
        }
        return std::nullopt;
    }

    // Every table, cell, list and item opened counts, even once closed. Example: one table of 10
    // cells in a 500-character text weighs 1,000 + 1,200 + 10 × 500 + 500 × 6 = 10,200.
    std::int64_t Weight() const {
        return kRichTextWeight + tables_ * kRichTableWeight + cells_ * kRichCellWeight +
               lists_ * kRichListWeight + items_ * kRichItemWeight + t_.size() * kRichCharWeight;
    }

  private:
    // A position past the end answers false, so callers may look ahead freely.
    bool At(char16_t c, qsizetype ahead = 0) const {
        return pos_ + ahead < t_.size() && t_[pos_ + ahead] == c;
    }
    void EatSpace() {
        while (pos_ < t_.size() && t_[pos_].isSpace()) ++pos_;
    }
    void SkipPast(char16_t c) {
        const qsizetype at = t_.indexOf(c, pos_);
        pos_ = at < 0 ? t_.size() : at + 1;
    }

    // A word as Qt reads it: quoted, or up to a blank, '<', '>', '=' or "/>". Returns its
    // raw characters; `plain` is false when it was quoted or holds an entity.
    QStringView Word(bool& plain) {
        plain = true;
        if (At(u'"') || At(u'\'')) {
            plain = false;
            const QChar quote = t_[pos_];
            const qsizetype start = ++pos_;
            // An unclosed quote makes the rest of the text the word.
            const qsizetype close = t_.indexOf(quote, pos_);
            pos_ = close < 0 ? t_.size() : close + 1;
            return t_.sliced(start, (close < 0 ? t_.size() : close) - start);
        }
        const qsizetype start = pos_;
        while (pos_ < t_.size()) {
            const QChar c = t_[pos_];
            // "/>" ends a word but a lone '/' does not, so "a/b" stays one word.
            if (c == u'>' || c == u'<' || c == u'=' || c.isSpace() || (c == u'/' && At(u'>', 1)))
                break;
            if (c == u'&') plain = false;
            ++pos_;
        }
        return t_.sliced(start, pos_ - start);
    }

    // Called with pos_ just after '<'. Comments, declarations and processing instructions are
    // skipped without touching the stack. Example: "</b>" pops back past the innermost open "b".
    std::optional<QString> Tag() {
        EatSpace();
        if (At(u'!')) {
            ++pos_;
            if (At(u'-') && At(u'-', 1)) {
                // Searching from after the two dashes keeps "<!-->" from being taken as its own
                // end.
                const qsizetype end = t_.indexOf(u"-->", pos_ + 2);
                pos_ = end < 0 ? t_.size() : end + 3;
            } else {
                SkipPast(u'>');
            }
            return std::nullopt;
        }
        if (At(u'?')) {
            SkipPast(u'>');
            return std::nullopt;
        }
        const bool closing = At(u'/');
        if (closing) ++pos_;
        bool plain = true;
        // Lower-cased so "<TD>" and "<td>" count alike.
        const QString name = Word(plain).toString().toLower();
        // A quoted or entity-bearing name is refused outright; the scan never resolves what
        // element it would make.
        if (!plain)
            return QStringLiteral("a rich text writes a tag's name with quotes or an entity");
        if (closing) {
            SkipPast(u'>');
            Close(name);
            return std::nullopt;
        }
        // Attributes, then whatever is left up to '>', as Qt skips it.
        for (;;) {
            EatSpace();
            // A '/' stops the attribute loop; the loop below then meets it and marks the tag
            // self-closed.
            if (pos_ >= t_.size() || At(u'>') || At(u'/')) break;
            bool plainKey = true;
            // An empty word, such as a lone '=' or '<', ends the attributes; the loop below skips
            // the rest up to '>'.
            if (Word(plainKey).isEmpty()) break;
            EatSpace();
            if (At(u'=')) {
                ++pos_;
                EatSpace();
                bool plainValue = true;
                Word(plainValue);
            }
        }
        bool selfClosed = false;
        // Any '/' between the attributes and '>' marks the tag self-closed, and it then opens
        // nothing.
        while (pos_ < t_.size() && t_[pos_] != u'>') {
            if (t_[pos_] == u'/') selfClosed = true;
            ++pos_;
        }
        // With no '>' left, pos_ goes one past the end, which ends Run's loop.
        ++pos_;
        // Void, self-closed and nameless tags never reach the stack, so they add no depth and are
        // not counted in the weight.
        if (name.isEmpty() || selfClosed || Void(name)) return std::nullopt;
        return Open(name);
    }

    // HTML void elements, which never take an end tag.
    static bool Void(const QString& name) {
        static const std::array<QLatin1String, 14> names = {
            QLatin1String("area"),  QLatin1String("base"),  QLatin1String("br"),
            QLatin1String("col"),   QLatin1String("embed"), QLatin1String("hr"),
            QLatin1String("img"),   QLatin1String("input"), QLatin1String("link"),
            QLatin1String("meta"),  QLatin1String("param"), QLatin1String("source"),
            QLatin1String("track"), QLatin1String("wbr")};
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // The elements whose nesting kRichTextNesting limits.
    static bool Container(const QString& name) {
        return name == QLatin1String("table") || name == QLatin1String("ul") ||
               name == QLatin1String("ol") || name == QLatin1String("dl");
    }
    // Elements that the next one of their group ends without an end tag, within the
    // nearest table or list.
    static int Group(const QString& name) {
        // The numbers are only group keys; 0 means the element ends no sibling.
        if (name == QLatin1String("p")) return 1;
        if (name == QLatin1String("li")) return 2;
        if (name == QLatin1String("dt") || name == QLatin1String("dd")) return 3;
        if (name == QLatin1String("td") || name == QLatin1String("th")) return 4;
        if (name == QLatin1String("tr")) return 5;
        if (name == QLatin1String("option")) return 6;
        return 0;
    }

    void Count(const QString& name) {
        if (name == QLatin1String("table"))
            ++tables_;
        else if (name == QLatin1String("ul") || name == QLatin1String("ol") ||
                 name == QLatin1String("dl"))
            ++lists_;
        else if (name == QLatin1String("td") || name == QLatin1String("th"))
            ++cells_;
        else if (name == QLatin1String("li") || name == QLatin1String("dt") ||
                 name == QLatin1String("dd"))
            ++items_;
    }

    // Keeps containers_ equal to the number of containers on the stack as elements are dropped.
    void PopTo(std::size_t size) {
        while (open_.size() > size) {
            if (Container(open_.back())) --containers_;
            open_.pop_back();
        }
    }

    // Pops the innermost open element of that name and everything inside it; an end tag with no
    // open match changes nothing.
    void Close(const QString& name) {
        for (std::size_t i = open_.size(); i-- > 0;) {
            if (open_[i] == name) {
                PopTo(i);
                return;
            }
        }
    }

    // An element of a group first ends the nearest open one of the same group, looking no further
    // out than the nearest container. Example: with "table tr td" open, a new "td" pops the old
    // one; a new "tr" pops back to "table" before it is pushed.
    std::optional<QString> Open(const QString& name) {
        if (const int group = Group(name)) {
            for (std::size_t i = open_.size(); i-- > 0;) {
                if (Container(open_[i])) break;
                if (Group(open_[i]) == group) {
                    PopTo(i);
                    break;
                }
            }
        }
        open_.push_back(name);
        Count(name);
        // Checked after the push, so the refusal names the container that passes the limit.
        if (Container(name) && ++containers_ > kRichTextNesting)
            return QStringLiteral("a rich text nests tables and lists more than %1 deep")
                .arg(kRichTextNesting);
        if (open_.size() > static_cast<std::size_t>(kRichTextDepth))
            return QStringLiteral("a rich text nests elements more than %1 deep")
                .arg(kRichTextDepth);
        return std::nullopt;
    }

    // A view only: the text must outlive the scan.
    QStringView t_;
    qsizetype pos_ = 0;
    // Lower-cased names of elements that may still be open, outermost first.
    std::vector<QString> open_;
    int containers_ = 0;
    std::int64_t tables_ = 0;
    std::int64_t cells_ = 0;
    std::int64_t lists_ = 0;
    std::int64_t items_ = 0;
};

}  // namespace

// The weight is written only when the text is accepted; a refused text leaves *weight as it was.
std::optional<QString> CheckRichText(QStringView html, std::int64_t* weight) {
    HtmlScan scan(html);
    auto refused = scan.Run();
    if (!refused && weight) *weight = scan.Weight();
    return refused;
}

}  // namespace ruvo::report::limits

// ---------------------------------------------------------------- memory promises

namespace ruvo::report {
namespace {

// Guards g_outstanding and g_availableForTest, shared by every MemoryPromise in the process.
std::mutex g_promiseMutex;
// The sum of all live promises' promised_ values.
std::int64_t g_outstanding = 0;
std::function<std::int64_t()> g_availableForTest;

// Reads MemAvailable, given in kB, and returns bytes; when the file can't be opened, the line is
// missing or the number doesn't parse, it returns the largest int64, so no promise is refused for
// want of the figure. Example: "MemAvailable:   2048000 kB" gives 2,097,152,000.
std::int64_t MemAvailable() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly)) return std::numeric_limits<std::int64_t>::max();
    const QByteArray text = meminfo.readAll();
    const qsizetype at = text.indexOf("MemAvailable:");
    if (at < 0) return std::numeric_limits<std::int64_t>::max();
    const qsizetype end = text.indexOf('\n', at);
    // 13 is the length of "MemAvailable:"; the number is the first space-separated field after it,
    // before the unit.
    const QByteArray value =
        text.mid(at + 13, end < 0 ? -1 : end - at - 13).trimmed().split(' ').value(0);
    bool ok = false;
    const qint64 kb = value.toLongLong(&ok);
    return ok ? kb * 1024 : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

// Gives this promise's share back to the shared total; a promise never covered takes no lock.
MemoryPromise::~MemoryPromise() {
    if (promised_ == 0) return;
    std::lock_guard lock(g_promiseMutex);
    g_outstanding -= promised_;
}

// A promise only grows: a payload already covered returns true without change. Example: with 100
// MiB available and 20 MiB promised elsewhere, a 1 MiB payload needs 1 + 8 + 8 = 17 MiB and is
// granted.
bool MemoryPromise::Cover(std::int64_t payloadBytes) {
    const std::int64_t payload = std::max<std::int64_t>(0, payloadBytes);
    const std::int64_t need = payload + limits::ModelAllowance(payload);
    if (need <= promised_) return true;
    // Read outside the lock: /proc takes its time, and so may a test's function.
    const std::int64_t room = Available();
    std::lock_guard lock(g_promiseMutex);
    // This promise's own share is left out, since the new need replaces it rather than adding to
    // it.
    const std::int64_t others = g_outstanding - promised_;
    if (room - others < need) return false;
    g_outstanding += need - promised_;
    promised_ = need;
    return true;
}

std::int64_t MemoryPromise::Outstanding() {
    std::lock_guard lock(g_promiseMutex);
    return g_outstanding;
}

// The function is copied under the lock and called outside it, so a slow one doesn't hold up other
// promises.
std::int64_t MemoryPromise::Available() {
    std::function<std::int64_t()> available;
    {
        std::lock_guard lock(g_promiseMutex);
        available = g_availableForTest;
    }
    return available ? available() : MemAvailable();
}

// Holding the lock keeps Available from copying the function while it is being replaced.
void MemoryPromise::SetAvailableForTest(std::function<std::int64_t()> available) {
    std::lock_guard lock(g_promiseMutex);
    g_availableForTest = std::move(available);
}

}  // namespace ruvo::report
