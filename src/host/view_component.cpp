#include "host/view_component.h"

#include <utility>

ViewComponent::ViewComponent(std::shared_ptr<BrowserView> view) : view_(std::move(view)) { SetBounds(bounds_); }

void ViewComponent::SetBounds(const ViewBounds& bounds) {
    bounds_ = bounds;
    if (view_) view_->SetBounds(bounds_);
}

void ResizeToClientArea(const ComponentList& components, const ViewBounds& clientRect) {
    for (const auto& component : components) {
        if (auto* view = dynamic_cast<ViewComponent*>(component.get())) {
            view->SetBounds(clientRect);
            return;
        }
    }
}
