#pragma once
// The browser's placement in the main window's client area.
#include <memory>

#include "platform/browser.h"

// Holds the browser's size and applies it to the view. It keeps its view
// after the browser was closed; a size set then reaches a closed view, which
// ignores it.
class ViewComponent {
public:
    // Takes the view and applies the empty size, so the browser starts at zero size.
    explicit ViewComponent(std::shared_ptr<BrowserView> view);
    void SetSize(const ViewSize& size);
    const ViewSize& Size() const { return size_; }

private:
    std::shared_ptr<BrowserView> view_;
    ViewSize size_;
};
