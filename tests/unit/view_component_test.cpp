#include "host/view_component.h"

#include <gtest/gtest.h>

#include "fake_browser.h"

namespace {

class OtherComponent : public ComponentBase {};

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

TEST(ViewComponentTest, ResizeGoesToTheFirstViewComponentOnly) {
    Journal journal;
    auto first = std::make_shared<FakeBrowserView>(journal);
    auto second = std::make_shared<FakeBrowserView>(journal);
    ComponentList components;
    ResizeToClientArea(components, {0, 0, 10, 10});  // an empty list: nothing happens
    components.push_back(std::make_unique<OtherComponent>());
    components.push_back(std::make_unique<ViewComponent>(first));
    components.push_back(std::make_unique<ViewComponent>(second));
    journal.clear();
    ResizeToClientArea(components, {0, 0, 800, 900});
    EXPECT_EQ(journal, Journal{"view: bounds 0,0,800,900"});
    EXPECT_EQ(static_cast<ViewComponent&>(*components[1]).Bounds(), (ViewBounds{0, 0, 800, 900}));
    EXPECT_EQ(static_cast<ViewComponent&>(*components[2]).Bounds(), ViewBounds{});
}

}  // namespace
