#pragma once
// Whether the canvas is resolving a click at its next paint. The canvas names this
// once its tool modes say so; until then a deferred drag is the pending pick.

namespace canvas_bridge {

template <class Canvas>
bool PickPending(const Canvas& canvas) {
    if constexpr (requires { canvas.HasPendingPick(); })
        return canvas.HasPendingPick();
    else
        return canvas.pendingDrag;
}

}  // namespace canvas_bridge
