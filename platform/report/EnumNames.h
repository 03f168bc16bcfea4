/*
 * Maps each model enumeration to the words the prepared-pages document uses for it, one Table per
 * enumeration. A Table holds value and word pairs in a fixed array; Name and Parse search it
 * linearly in opposite directions, and List joins the words for messages. Writing goes through
 * Name and reading through Parse, so each word is spelt in one place only.
 */
#pragma once

// The words that stand for the model's enumerations in the prepared-pages document.

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/report/ReportModel.h"

namespace ruvo::report::names {

// N must be at least 1, since Name falls back to the first entry.
template <typename E, std::size_t N>
struct Table {
    std::array<std::pair<E, const char*>, N> entries;

    // A value missing from the table gets the first entry's word, so writing a name never fails.
    QString Name(E value) const {
        for (const auto& [v, name] : entries)
            if (v == value) return QString::fromLatin1(name);
        return QString::fromLatin1(entries.front().second);
    }
    // Exact words: the document is written by programs and by people following its
    // documentation, and a misspelt word is better refused than guessed.
    std::optional<E> Parse(QStringView text) const {
        for (const auto& [v, name] : entries)
            if (text == QLatin1String(name)) return v;
        return std::nullopt;
    }
    // Example: Orientation.List() gives "portrait, landscape".
    QString List() const {
        QStringList all;
        for (const auto& e : entries) all << QString::fromLatin1(e.second);
        return all.join(QStringLiteral(", "));
    }
};

// Four braces: the outer for the Table, the next for its std::array, the next for the built-in
// array inside it, the innermost for each pair.
inline const Table<ObjectKind, 6> Kind{{{{ObjectKind::Memo, "memo"},
                                         {ObjectKind::RichText, "richtext"},
                                         {ObjectKind::Line, "line"},
                                         {ObjectKind::Shape, "shape"},
                                         {ObjectKind::Picture, "picture"},
                                         {ObjectKind::Barcode, "barcode"}}}};
inline const Table<HAlign, 4> HorzAlign{{{{HAlign::Left, "left"},
                                          {HAlign::Center, "center"},
                                          {HAlign::Right, "right"},
                                          {HAlign::Justify, "justify"}}}};
inline const Table<VAlign, 3> VertAlign{
    {{{VAlign::Top, "top"}, {VAlign::Center, "center"}, {VAlign::Bottom, "bottom"}}}};
inline const Table<TextDirection, 3> Direction{{{{TextDirection::Auto, "auto"},
                                                 {TextDirection::LeftToRight, "ltr"},
                                                 {TextDirection::RightToLeft, "rtl"}}}};
inline const Table<PenStyle, 4> Pen{{{{PenStyle::Solid, "solid"},
                                      {PenStyle::Dash, "dash"},
                                      {PenStyle::Dot, "dot"},
                                      {PenStyle::DashDot, "dashdot"}}}};
inline const Table<ShapeKind, 3> Shape{{{{ShapeKind::Rectangle, "rectangle"},
                                         {ShapeKind::RoundRectangle, "roundrect"},
                                         {ShapeKind::Ellipse, "ellipse"}}}};
inline const Table<FillKind, 3> Fill{{{{FillKind::None, "none"},
                                       {FillKind::Solid, "solid"},
                                       {FillKind::LinearGradient, "gradient"}}}};
inline const Table<BarcodeType, 3> Barcode{{{{BarcodeType::Code128, "code128"},
                                             {BarcodeType::Ean13, "ean13"},
                                             {BarcodeType::QrCode, "qr"}}}};
inline const Table<PageOrientation, 2> Orientation{
    {{{PageOrientation::Portrait, "portrait"}, {PageOrientation::Landscape, "landscape"}}}};

}  // namespace ruvo::report::names
