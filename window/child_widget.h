#pragma once

#include <utility>

namespace tarnwick::window {

// Creates a Qt object owned by `parent`: Qt deletes children with their parent, so the
// object is handed over at birth and no one else ever deletes it. Every control of the
// window is made here, the one place that writes `new`.
template <typename Object, typename Parent, typename... Args>
Object* MakeChild(Parent* parent, Args&&... args) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the parent owns the object.
    return new Object(std::forward<Args>(args)..., parent);
}

} // namespace tarnwick::window
