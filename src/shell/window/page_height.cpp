#include "shell/window/page_height.hpp"

#include <algorithm>
#include <cmath>

namespace krv::shell {

std::string page_height_script(int room_css) {
    // A box that scrolls holds content that may not fit; its lowest child
    // (with its margin, the box's own padding and border below it) is where
    // its content ends, whether or not it overflows now. Hidden children take
    // no room. Such a box grows with the viewport: the page needs as much more
    // height as its content and the room need beyond the box's height.
    return R"((() => {
  const room = )" +
           std::to_string(room_css) + R"(;
  const px = (style, name) => parseFloat(style.getPropertyValue(name)) || 0;
  let needed = window.innerHeight;
  for (const box of document.querySelectorAll("*")) {
    const style = getComputedStyle(box);
    if (!/^(auto|scroll)$/.test(style.overflowY) || box.getClientRects().length === 0) continue;
    const rect = box.getBoundingClientRect();
    let bottom = null;
    for (const child of box.children) {
      if (child.getClientRects().length === 0) continue;
      bottom = Math.max(bottom ?? -Infinity, child.getBoundingClientRect().bottom +
                                             px(getComputedStyle(child), "margin-bottom"));
    }
    if (bottom === null) continue;
    const content = bottom + box.scrollTop - rect.top + px(style, "padding-bottom") +
                    px(style, "border-bottom-width");
    needed = Math.max(needed, window.innerHeight + content + room - rect.height);
  }
  return needed / window.innerHeight;
})())";
}

int fitted_height(int current, int view_height, double page_ratio, int at_most) {
    if (!std::isfinite(page_ratio) || page_ratio <= 1.0 || at_most <= current) {
        return current;
    }
    // Less a hair, so that a page that fits to the pixel asks for no more.
    const double lacking = std::ceil(view_height * (page_ratio - 1.0) - 1e-3);
    return static_cast<int>(std::min<double>(current + lacking, at_most));
}

} // namespace krv::shell
