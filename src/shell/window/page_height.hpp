#pragma once

// Fitting a window's height to its page. Fonts differ from desktop to desktop
// and so does the height a page's text takes: a window opened at a fixed
// height may cut its page off. The page is measured once it has loaded, in a
// script world the page's own scripts cannot reach, and the window grows to
// the height measured.

#include <string>

namespace krv::shell {

// A script that gives how many times its present height the page needs:
// the lowest content of each box that scrolls (as laid out now) plus
// `room_css` CSS pixels of room, over the viewport's height; 1 or less when
// the page fits.
std::string page_height_script(int room_css);

// The content height for a window `current` pixels high whose web view,
// `view_height` pixels high, shows a page that needs `page_ratio` times that:
// grown by what the page lacks, never shrunk, and at most `at_most` (the
// monitor's work area less the window's frame) unless it is already taller.
// A ratio that is not a finite number changes nothing.
int fitted_height(int current, int view_height, double page_ratio, int at_most);

} // namespace krv::shell
