#pragma once
// The main window's components: the one that places the browser in the
// client area.
#include <memory>
#include <vector>

#include "platform/browser.h"

// What the main window keeps in its component list.
class ComponentBase {
public:
    virtual ~ComponentBase() = default;
};

// Holds the browser's placement and applies it to the view. It keeps its view
// after the browser was closed; bounds set then reach a closed view, which
// ignores them.
class ViewComponent : public ComponentBase {
public:
    // Takes the view and applies the empty bounds, so the browser starts at zero size.
    explicit ViewComponent(std::shared_ptr<BrowserView> view);
    void SetBounds(const ViewBounds& bounds);
    const ViewBounds& Bounds() const { return bounds_; }

private:
    std::shared_ptr<BrowserView> view_;
    ViewBounds bounds_;
};

using ComponentList = std::vector<std::unique_ptr<ComponentBase>>;

// Gives the first ViewComponent of the list the client rectangle; without
// one, nothing happens.
void ResizeToClientArea(const ComponentList& components, const ViewBounds& clientRect);
