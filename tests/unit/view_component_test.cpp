#include "host/view_component.h"

#include <gtest/gtest.h>

#include "fake_browser.h"

namespace {

TEST(ViewComponentTest, StartsAtZeroSizeAndPassesEveryPlacementToTheView) {
    Journal journal;
    auto view = std::make_shared<FakeBrowserView>(journal);
    ViewComponent component(view);
    EXPECT_EQ(journal, Journal{"view: bounds 0,0,0,0"});
    EXPECT_EQ(component.Bounds(), ViewBounds{});
    component.SetBounds({0, 0, 517, 697});
    EXPECT_EQ(journal.back(), "view: bounds 0,0,517,697");
    EXPECT_EQ(component.Bounds(), (ViewBounds{0, 0, 517, 697}));
}

}  // namespace
