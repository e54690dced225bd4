// The renderer's error.
#include "host/render/render_types.h"

namespace qor::host {

RenderError::RenderError(RenderErrorCode code, const std::string& subject, const std::string& detail)
    : std::runtime_error(subject + ": " + describe(code) + (detail.empty() ? "" : ": " + detail)), code_(code)
{
}

}  // namespace qor::host
