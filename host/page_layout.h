// Where the page puts its cameras and buttons for a client size: a grid of cells, each with
// its label strip under it, and three rows of buttons below. Pure geometry; any thread.
#pragma once
#include <vector>

#include "platform/ui_types.h"

constexpr int kLabelHeight = 20;
constexpr int kButtonHeight = 30;
constexpr int kButtonRows = 3;  // the view, the camera's motors, the page's own Add and Remove
constexpr int kButtonBar = kButtonRows * kButtonHeight;

struct PageLayout {
    int width = 0, height = 0;  // the page's client size
    int gridHeight = 0;         // the cells and labels; the buttons lie below
    // Each camera's picture area; its label is the kLabelHeight strip under it. An empty
    // rectangle: not shown, while another camera is shown alone.
    std::vector<RECT> cells;
};

// The client size a page opens at: one camera 640 x 480, several 320 x 240 cells in
// ceil(sqrt(count)) columns, at least 640 wide, plus the labels and buttons.
void PageNaturalSize(int count, int* width, int* height);

// Lays count cameras out in a width x height client area: ceil(sqrt(count)) columns, as many
// rows as needed, sharing what the buttons leave (whole pixels; what does not divide is left
// at the right and bottom). With solo a camera index, that camera alone takes the whole grid.
// Sizes too small for a picture give empty cells, never negative ones.
PageLayout LayoutPage(int count, int width, int height, int solo = -1);

// Button column of row in a page of this width, perRow buttons sharing it.
RECT PageButtonRect(const PageLayout& layout, int row, int column, int perRow);
