// Boxes of pixels, and the renderer's error.
#include "host/render/render_types.h"

namespace qor::host {

void add_box(std::vector<PixelBox>& boxes, PixelBox box)
{
    // An empty box is never stored, so every box in `boxes` has area.
    if (box.empty()) return;
    // After each merge the scan starts over, because the grown box may now reach boxes already
    // passed; it ends on a pass that merges none.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = boxes.begin(); it != boxes.end(); ++it) {
            // The one-pixel margin makes boxes that only share an edge count as touching:
            // {0,0,2,2} widens to x1 = 3 and so meets {2,0,4,2}.
            const PixelBox widened{it->x0 - 1, it->y0 - 1, it->x1 + 1, it->y1 + 1};
            if (!overlaps(widened, box)) continue;
            box = bounding(box, *it);
            boxes.erase(it);
            merged = true;
            break;
        }
    }
    boxes.push_back(box);
}

RenderError::RenderError(RenderErrorCode code, const std::string& subject, const std::string& detail)
    : std::runtime_error(subject + ": " + describe(code) + (detail.empty() ? "" : ": " + detail)), code_(code)
{
}

}  // namespace qor::host
