// Error texts for the renderer's codes.
#include "host/render/render_types.h"

namespace qor::host {

const char* describe(RenderErrorCode code)
{
    switch (code) {
#define QOR_X(name, text) \
    case RenderErrorCode::name: return text;
        QOR_RENDER_ERRORS(QOR_X)
#undef QOR_X
    }
    return "unknown render error";
}

RenderError::RenderError(RenderErrorCode code, const std::string& subject, const std::string& detail)
    : std::runtime_error(subject + ": " + describe(code) + (detail.empty() ? "" : ": " + detail)), code_(code)
{
}

}  // namespace qor::host
