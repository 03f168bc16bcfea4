#pragma once

// The program's small pictures, all drawn in code at 16 x 16 pixels.

#include <QIcon>
#include <QPixmap>
#include <vector>

namespace ruvo::ui {

// A picture in its normal look and its greyed twin for a disabled control.
enum class Glyph { Printer, Exit, Hammer, Floppy, Globe, Eraser, Flag };

// The picture of a glyph in its normal look, 16 x 16.
QPixmap GlyphPixmap(Glyph glyph);
// A picture's greyed twin: its grey values, lightened, with its transparency kept.
QPixmap Greyed(const QPixmap& picture);
// An icon with the normal picture and, for the disabled mode, its greyed twin.
QIcon GlyphIcon(Glyph glyph);

// The window's image list: a printer, a door with an arrow pointing into it (exit) and a
// hammer, each followed by its greyed twin.
class ImageList final {
  public:
    static constexpr int kWidth = 16;
    static constexpr int kHeight = 16;

    // The index of each picture in the list.
    enum Index : int { Printer, PrinterGreyed, Exit, ExitGreyed, Hammer, HammerGreyed };

    ImageList();

    int Count() const { return static_cast<int>(images_.size()); }
    // Throws std::out_of_range for an index outside the list.
    const QPixmap& Image(int index) const;
    // The picture at `index` as an icon (for menus and the tray).
    QIcon Icon(int index) const;

  private:
    std::vector<QPixmap> images_;
};

}  // namespace ruvo::ui
