/*
 * Derives page geometry from the camera count alone. Columns picks the column count;
 * PageNaturalSize turns it into an opening size; LayoutPage divides a client area into cells;
 * PageButtonRect places buttons in the strip below gridHeight.
 */
#include "host/page_layout.h"

#include <algorithm>
#include <cmath>

namespace {

// Count 5 gives ceil(2.24) = 3 columns; count 0 still gives 1, so the divisions by columns never
// see zero.
int Columns(int count) { return std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))))); }

}  // namespace

void PageNaturalSize(int count, int* width, int* height) {
    // Count 5 gives 3 columns and 2 rows of 240 + 20, so the page opens at 960 x 610 with the
    // button bar; no cameras give 640 x 90.
    const int columns = Columns(count), rows = std::max(1, (count + columns - 1) / columns);
    const int cellWidth = count <= 1 ? 640 : 320, cellHeight = count <= 1 ? 480 : 240;
    *width = std::max(640, columns * cellWidth);
    *height = (count == 0 ? 0 : rows * (cellHeight + kLabelHeight)) + kButtonBar;
}

PageLayout LayoutPage(int count, int width, int height, int solo) {
    PageLayout layout;
    layout.width = std::max(0, width);
    layout.height = std::max(0, height);
    layout.gridHeight = std::max(0, layout.height - kButtonBar);
    if (count <= 0) {
        layout.gridHeight = 0;
        return layout;
    }
    const int columns = Columns(count), rows = (count + columns - 1) / columns;
    layout.cells.resize(static_cast<size_t>(count), RECT{0, 0, 0, 0});
    // In solo mode every other cell keeps the zero rectangle set above.
    if (solo >= 0 && solo < count) {
        layout.cells[static_cast<size_t>(solo)] = RECT{0, 0, layout.width, std::max(0, layout.gridHeight - kLabelHeight)};
        return layout;
    }
    const int cellWidth = layout.width / columns;
    // A 960 x 610 area for 5 cameras gives gridHeight 520, rows of 260 and pictures of 320 x 240,
    // with camera 5 at (320, 260).
    const int rowHeight = layout.gridHeight / rows, cellHeight = std::max(0, rowHeight - kLabelHeight);
    for (int i = 0; i < count; ++i) {
        const int x = (i % columns) * cellWidth, y = (i / columns) * rowHeight;
        layout.cells[static_cast<size_t>(i)] = RECT{x, y, x + cellWidth, y + cellHeight};
    }
    return layout;
}

RECT PageButtonRect(const PageLayout& layout, int row, int column, int perRow) {
    const int width = layout.width / std::max(1, perRow);
    const int y = layout.gridHeight + row * kButtonHeight;
    return RECT{column * width, y, column * width + width, y + kButtonHeight};
}
