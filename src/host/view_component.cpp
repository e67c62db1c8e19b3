#include "host/view_component.h"

#include <utility>

ViewComponent::ViewComponent(std::shared_ptr<BrowserView> view) : view_(std::move(view)) { SetBounds(bounds_); }

void ViewComponent::SetBounds(const ViewBounds& bounds) {
    bounds_ = bounds;
    if (view_) view_->SetBounds(bounds_);
}
