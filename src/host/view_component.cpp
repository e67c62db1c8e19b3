/*
 * Keeps the browser's size and hands every new size to the view, if one is held.
 */
#include "host/view_component.h"

#include <utility>

ViewComponent::ViewComponent(std::shared_ptr<BrowserView> view) : view_(std::move(view)) { SetSize(size_); }

void ViewComponent::SetSize(const ViewSize& size) {
    size_ = size;
    if (view_) view_->SetSize(size_);
}
