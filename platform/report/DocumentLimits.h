#pragma once

// The limits of the prepared-pages document (docs/prepared-pages.md, "Limits"), and the
// memory a report job's payload may claim while it is read, loaded and printed.
//
// A report job comes from any machine on the network. Every limit here is far above what a
// sensible report needs (a 500-page report of dense tables prints) and low enough that no
// document can overflow a thread's stack, take time that grows faster than its size, or
// make the engine hold more than a small multiple of it.

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>

namespace ruvo::report::limits {

// ---- the document
inline constexpr int kPages = 10'000;
// Pages beyond kFreePages: one per kBytesPerPage bytes of the document. Every page costs the
// printer's device a fixed amount of work, whatever it holds.
inline constexpr int kFreePages = 1'000;
inline constexpr std::int64_t kBytesPerPage = 256;
inline constexpr int kObjectsPerPage = 10'000;
inline constexpr int kAttributesPerElement = 64;
inline constexpr int kNameLength = 256;            // an element's or attribute's name, bytes
inline constexpr int kElementDepth = 256;          // XML elements inside one another
inline constexpr int kNamespaceDeclarations = 32;  // xmlns attributes in the whole document
inline constexpr qsizetype kTextLength = 262'144;  // characters of one text or attribute value
inline constexpr qsizetype kPictureBytes = 16 * 1024 * 1024;  // a picture's file, decoded
inline constexpr std::int64_t kPicturePixels = 25'000'000;    // one picture
// All pictures of a document together: kPicturePixels, and this many more per byte of the
// document. A picture costs time and memory by its pixels, which a flat PNG packs a
// thousand to the byte.
inline constexpr std::int64_t kPicturePixelsPerByte = 32;
// Combining marks in a row (on one character). Unicode's stream-safe text never has more
// than 30; a letter under thousands of marks costs the text's shaping and drawing about a
// hundred times what as many plain letters do.
inline constexpr int kMarksInARow = 30;
inline constexpr qsizetype kBarcodeLength = 8'000;  // characters of a bar code's data
// All bar codes' data of a document together, in UTF-8 bytes: kBarcodeLength, and one more
// per kBytesPerBarcodeByte bytes of the document. A QR code's data byte becomes about a
// dozen modules, each encoded, masked and drawn.
inline constexpr std::int64_t kBytesPerBarcodeByte = 16;
inline constexpr double kPaperMinMm = 1;
inline constexpr double kPaperMaxMm = 3'000;
inline constexpr double kLengthMaxMm = 10'000;  // |any other length or position|, mm
inline constexpr double kFontMaxPt = 1'000;     // |font size|
// Rich text: tables, lists and frames inside one another, and HTML elements inside one
// another. Qt lays out nested tables recursively and in time that doubles with each level
// beyond the fourth.
inline constexpr int kRichTextNesting = 4;
inline constexpr int kRichTextDepth = 100;
// Rich text's weight: what laying it out and drawing it costs, in bytes of a plain document
// (framed memos and rules) that cost as much. Qt pays for every rich text, table, cell, list
// and item, and lays out all of a text even below its box. A document's rich texts together
// may weigh kRichTextFreeWeight, and kRichTextWeightPerByte more per byte of the document.
inline constexpr std::int64_t kRichTextWeight = 1'000;   // one rich text
inline constexpr std::int64_t kRichTableWeight = 1'200;  // table
inline constexpr std::int64_t kRichCellWeight = 500;     // td, th
inline constexpr std::int64_t kRichListWeight = 200;     // ul, ol, dl
inline constexpr std::int64_t kRichItemWeight = 200;     // li, dt, dd
inline constexpr std::int64_t kRichCharWeight = 6;       // a character of its HTML
inline constexpr std::int64_t kRichTextFreeWeight = 4'000'000;
inline constexpr std::int64_t kRichTextWeightPerByte = 6;

// ---- memory: the loaded model may cost at most kModelFactor times the document's size
// plus kModelBase. What one object, one memo line and one character count for it:
inline constexpr std::int64_t kModelFactor = 8;
inline constexpr std::int64_t kModelBase = 8 * 1024 * 1024;
inline constexpr std::int64_t kObjectCost = 416;
inline constexpr std::int64_t kPageCost = 256;
inline constexpr std::int64_t kLineCost = 48;  // a QString in a list that grows by doubling

// The most the model of a document of `documentBytes` may cost.
std::int64_t ModelAllowance(std::int64_t documentBytes);
// The most pages, and bar-code data bytes, a document of `documentBytes` may hold.
std::int64_t PageAllowance(std::int64_t documentBytes);
std::int64_t BarcodeAllowance(std::int64_t documentBytes);
// The most all rich texts of a document of `documentBytes` may weigh together.
std::int64_t RichTextAllowance(std::int64_t documentBytes);

// Why the document's bytes are refused before an XML reader sees them, or nullopt. One
// linear pass over the bytes, counting what Qt's XML reader handles in more than linear
// time: attributes of one element, namespace declarations, element depth, long names.
// Anything it does not understand it leaves to the XML reader.
std::optional<QString> ScanXmlShape(QByteArrayView bytes);

// Why a text is refused for more than kMarksInARow combining marks in a row, or nullopt.
std::optional<QString> CheckMarks(QStringView text);

// Why a rich text's HTML is refused, or nullopt: tables, lists and frames nested beyond
// kRichTextNesting, or elements nested beyond kRichTextDepth, or a text beyond kTextLength.
// Linear in the text's length; counts every element that could still be open, so it never
// finds a text shallower than Qt would build it. When `weight` is given and the text is not
// refused, it receives the text's weight.
std::optional<QString> CheckRichText(QStringView html, std::int64_t* weight = nullptr);

}  // namespace ruvo::report::limits

namespace ruvo::report {

// Memory promised to report payloads and their models that are being read or printed,
// across the whole process, so that jobs arriving at once can't each count on the same free
// memory. A promise is made before the payload is read and kept until its model is freed.
class MemoryPromise final {
  public:
    MemoryPromise() = default;
    ~MemoryPromise();
    MemoryPromise(const MemoryPromise&) = delete;
    MemoryPromise& operator=(const MemoryPromise&) = delete;

    // Makes this promise cover a payload of `payloadBytes` and its model: payload, model
    // allowance and base. False (and the promise unchanged) when the machine's available
    // memory, less what is promised to other payloads, can't give it.
    bool Cover(std::int64_t payloadBytes);
    std::int64_t Promised() const { return promised_; }

    // Everything promised in this process now.
    static std::int64_t Outstanding();

    // The memory the machine can still give (MemAvailable of /proc/meminfo), in bytes.
    // A test may put a function of its own in its place; an empty function restores it.
    static std::int64_t Available();
    static void SetAvailableForTest(std::function<std::int64_t()> available);

  private:
    std::int64_t promised_ = 0;
};

}  // namespace ruvo::report
