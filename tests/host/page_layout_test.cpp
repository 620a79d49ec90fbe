// Where the page puts its cameras: the sizes it opens at (the 640 x 480 picture of one camera,
// 320 x 240 cells for several) and the grid for any client size, a camera shown alone too.
#include <gtest/gtest.h>

#include "host/page_layout.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(PageLayout, OpensAtTheNaturalSizes) {
    struct Case {
        int count, width, height;
        RECT first, last;
    };
    const Case cases[] = {
        {1, 640, 590, {0, 0, 640, 480}, {0, 0, 640, 480}},
        {2, 640, 350, {0, 0, 320, 240}, {320, 0, 640, 240}},
        {3, 640, 610, {0, 0, 320, 240}, {0, 260, 320, 500}},
        {4, 640, 610, {0, 0, 320, 240}, {320, 260, 640, 500}},
        {5, 960, 610, {0, 0, 320, 240}, {320, 260, 640, 500}},
        {9, 960, 870, {0, 0, 320, 240}, {640, 520, 960, 760}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        int width = 0, height = 0;
        PageNaturalSize(c.count, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        const PageLayout layout = LayoutPage(c.count, width, height);
        ASSERT_EQ(layout.cells.size(), static_cast<size_t>(c.count));
        EXPECT_TRUE(Same(layout.cells.front(), c.first));
        EXPECT_TRUE(Same(layout.cells.back(), c.last));
        EXPECT_EQ(layout.gridHeight, height - kButtonBar);
        const RECT button = PageButtonRect(layout, 2, 1, 8);
        EXPECT_EQ(button.top, layout.gridHeight + 2 * kButtonHeight);
        EXPECT_EQ(button.left, width / 8);
    }
}

TEST(PageLayout, FollowsTheWindowAndShowsOneCameraAlone) {
    // A maximised 1280 x 1000 page with four cameras: four cells of 640 x (455 - 20).
    PageLayout layout = LayoutPage(4, 1280, 1000);
    EXPECT_TRUE(Same(layout.cells[3], RECT{640, 455, 1280, 890}));
    // The third camera alone: the whole grid, the others not shown.
    layout = LayoutPage(4, 1280, 1000, 2);
    EXPECT_TRUE(Same(layout.cells[2], RECT{0, 0, 1280, 890}));
    for (int i : {0, 1, 3}) EXPECT_TRUE(Same(layout.cells[static_cast<size_t>(i)], RECT{0, 0, 0, 0})) << i;
    // Too small for pictures: empty cells, never negative sizes.
    layout = LayoutPage(4, 10, 50);
    for (const RECT& r : layout.cells) {
        EXPECT_GE(r.right - r.left, 0);
        EXPECT_GE(r.bottom - r.top, 0);
    }
    EXPECT_TRUE(LayoutPage(0, 640, 480).cells.empty());
}

}  // namespace
