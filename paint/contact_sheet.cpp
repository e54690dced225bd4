/*
 * Builds a PNG contact sheet for a module's bitmaps in two passes. The first pass lays out one
 * cell per bitmap in rows that wrap at a fixed width, picks an integer enlargement for each
 * bitmap, and so fixes the sheet size. The second pass paints the background, a title, a label
 * above each cell and each bitmap's enlarged pixels over a checkerboard. Index 0 is left showing
 * the checkerboard, and in sprite-window bitmaps the window colour is shown as magenta. The
 * finished canvas surface is then streamed into PNG bytes in memory.
 */
#include "paint/contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "paint/canvas.h"

namespace qor::paint {
namespace {

// Layout in sheet pixels: a row wraps once a cell would pass kRowWidth, and checker squares are
// kChecker enlarged pixels wide.
constexpr int kMargin = 16;
constexpr int kTitleHeight = 30;
constexpr int kLabelHeight = 22;
constexpr int kRowWidth = 1400;
constexpr int kChecker = 8;
constexpr Rgb kSheetColour{44, 46, 52};
constexpr Rgb kCheckerLight{190, 190, 196};
constexpr Rgb kCheckerDark{150, 150, 158};
constexpr Rgb kLabelColour{235, 235, 235};
// The opening of a sprite window is shown in a colour no art uses.
constexpr Rgb kWindowShownAs{255, 0, 255};

// Points into the caller's vector and is used only while contact_sheet_png runs; x and y give the
// corner below the label strip.
struct Cell {
    const IndexedBitmap* bitmap;
    int scale;
    int x, y;  // top-left of the enlarged pixels
};

// Cairo's PNG stream callback: each chunk is appended to the vector passed as the closure, and
// success is reported every time.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

void paint_enlarged(Canvas& sheet, const Cell& cell)
{
    const IndexedBitmap& bitmap = *cell.bitmap;
    const int f = cell.scale;
    for (int y = 0; y < bitmap.height * f; ++y) {
        for (int x = 0; x < bitmap.width * f; ++x) {
            // The checker is counted from the cell's own corner, so every cell begins with a light
            // square.
            const bool light = ((x / kChecker) + (y / kChecker)) % 2 == 0;
            sheet.set_pixel(cell.x + x, cell.y + y, light ? kCheckerLight : kCheckerDark);
        }
    }
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint8_t index = bitmap.at(x, y);
            // Index 0 is not painted, so those pixels keep the checkerboard underneath.
            if (index == 0) continue;
            Rgb colour = bitmap.palette[index];
            if (bitmap.sprite_window && colour == kWindowColour) colour = kWindowShownAs;
            // Each source pixel becomes an f by f block, written as one fill_row per enlarged row.
            for (int dy = 0; dy < f; ++dy)
                sheet.fill_row(cell.y + y * f + dy, cell.x + x * f, cell.x + x * f + f - 1, colour);
        }
    }
}

}  // namespace

int contact_scale(int width, int height)
{
    // 720 divided by the larger side, kept between 2 and 12: 64 x 64 gives 11, 40 x 20 gives 18
    // and so 12, and 400 wide gives 1 and so 2. The 1 in max stops a division by zero for an empty
    // bitmap.
    return std::clamp(720 / std::max({width, height, 1}), 2, 12);
}

std::vector<std::uint8_t> contact_sheet_png(std::string_view module, const std::vector<IndexedBitmap>& bitmaps)
{
    std::vector<Cell> cells;
    // x and y track the next cell's top-left corner, label included; the sheet is never narrower
    // than 320 pixels plus both margins.
    int x = kMargin, y = kMargin + kTitleHeight, row_height = 0, sheet_width = 2 * kMargin + 320;
    for (const IndexedBitmap& bitmap : bitmaps) {
        const int f = contact_scale(bitmap.width, bitmap.height);
        const int cell_width = std::max(bitmap.width * f, 200);
        const int cell_height = kLabelHeight + bitmap.height * f;
        // A row wraps only if it already holds a cell, so a cell wider than kRowWidth sits alone
        // in its row instead of wrapping forever.
        if (x > kMargin && x + cell_width > kRowWidth) {
            x = kMargin;
            y += row_height + kMargin;
            row_height = 0;
        }
        // The stored y is below the label strip, where the enlarged pixels begin.
        cells.push_back({&bitmap, f, x, y + kLabelHeight});
        x += cell_width + kMargin;
        row_height = std::max(row_height, cell_height);
        // x already includes the trailing margin here, so the widest row's end plus one margin
        // sets the sheet width.
        sheet_width = std::max(sheet_width, x);
    }
    const int sheet_height = y + row_height + kMargin;

    Canvas sheet(sheet_width, sheet_height);
    sheet.fill(Shape::box({0, 0, double(sheet_width), double(sheet_height)}), kSheetColour);
    const std::string title = std::string(module) + "  (" + std::to_string(bitmaps.size()) + " bitmaps)";
    sheet.text_baseline(std::u8string(title.begin(), title.end()), Font::SansBold, {double(kMargin), kMargin + 18.0},
                        18, kLabelColour);
    for (const Cell& cell : cells) {
        const IndexedBitmap& bitmap = *cell.bitmap;
        // snprintf cuts a label longer than 95 characters instead of writing past the buffer.
        char label[96];
        std::snprintf(label, sizeof label, "%s  %d x %d  (x%d)%s", bitmap_label(bitmap.id).c_str(), bitmap.width,
                      bitmap.height, cell.scale, bitmap.sprite_window ? "  window" : "");
        const std::string text = label;
        // The label's baseline sits 7 pixels above the enlarged pixels, inside the 22-pixel label
        // strip.
        sheet.text_baseline(std::u8string(text.begin(), text.end()), Font::Sans, {double(cell.x), cell.y - 7.0}, 13,
                            kLabelColour);
        paint_enlarged(sheet, cell);
    }

    std::vector<std::uint8_t> png;
    // The sheet's own surface is flushed so all drawing is in memory before it is written.
    cairo_surface_t* surface = cairo_get_target(sheet.cairo());
    cairo_surface_flush(surface);
    cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    return png;
}

}  // namespace qor::paint
