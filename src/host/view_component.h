#pragma once
// The browser's placement in the main window's client area.
#include <memory>

#include "platform/browser.h"

// Holds the browser's placement and applies it to the view. It keeps its view
// after the browser was closed; bounds set then reach a closed view, which
// ignores them.
class ViewComponent {
public:
    // Takes the view and applies the empty bounds, so the browser starts at zero size.
    explicit ViewComponent(std::shared_ptr<BrowserView> view);
    void SetBounds(const ViewBounds& bounds);
    const ViewBounds& Bounds() const { return bounds_; }

private:
    std::shared_ptr<BrowserView> view_;
    ViewBounds bounds_;
};
