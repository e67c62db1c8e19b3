/*
 * Checks that a ViewComponent sizes its view to 0x0 when it is built, then passes each SetSize on
 * to the view and reports it back through Size.
 */
#include "host/view_component.h"

#include <gtest/gtest.h>

#include "fake_web_view.h"

namespace {

TEST(ViewComponentTest, StartsAtZeroSizeAndPassesEverySizeToTheView) {
    Journal journal;
    auto view = std::make_shared<FakeBrowserView>(journal);
    ViewComponent component(view);
    EXPECT_EQ(journal, Journal{"view: size 0x0"});
    EXPECT_EQ(component.Size(), ViewSize{});
    component.SetSize({517, 697});
    EXPECT_EQ(journal.back(), "view: size 517x697");
    EXPECT_EQ(component.Size(), (ViewSize{517, 697}));
}

}  // namespace
