// Engine errors and their messages.
#include "host/engine/engine_error.h"

namespace qor::host {
namespace {

// Builds "<origin>: gauge '<gauge>': <what>: <detail>", using "panel" for an empty origin and
// dropping the gauge and detail parts when empty; for example, origin "a.gau", no gauge and detail
// "x" give "a.gau: " + describe(code) + ": x".
std::string message(EngineErrorCode code, const std::string& origin, const std::string& gauge,
                    const std::string& detail)
{
    std::string text = origin.empty() ? std::string("panel") : origin;
    if (!gauge.empty()) text += ": gauge '" + gauge + "'";
    text += std::string(": ") + describe(code);
    if (!detail.empty()) text += ": " + detail;
    return text;
}

// Four load codes that concern the records' contents all become records_malformed, gauge_not_found
// and bitmap_missing keep their meaning, and every other load code counts as module_unloadable.
EngineErrorCode engine_code_for(LoadErrorCode code)
{
    switch (code) {
    case LoadErrorCode::gauge_not_found: return EngineErrorCode::gauge_not_found;
    case LoadErrorCode::bitmap_missing: return EngineErrorCode::bitmap_missing;
    case LoadErrorCode::wrong_identifier:
    case LoadErrorCode::record_out_of_range:
    case LoadErrorCode::list_too_long:
    case LoadErrorCode::malformed_header: return EngineErrorCode::records_malformed;
    default: return EngineErrorCode::module_unloadable;
    }
}

}  // namespace

EngineError::EngineError(EngineErrorCode code, const std::string& origin, const std::string& gauge,
                         const std::string& detail)
    : std::runtime_error(message(code, origin, gauge, detail)), code_(code), origin_(origin), gauge_(gauge)
{
}

EngineError EngineError::unoffered_slot(const std::string& origin, const std::string& gauge, unsigned slot,
                                        const std::string& where)
{
    // The constructor sets code, origin and gauge; the message is then replaced through the
    // runtime_error base, so that it names the slot and, when given, where in the module the call
    // was made.
    EngineError error(EngineErrorCode::service_not_offered, origin, gauge, "");
    static_cast<std::runtime_error&>(error) =
        std::runtime_error(origin + ": gauge '" + gauge + "' called service slot " + std::to_string(slot) +
                           ", which the host does not offer" + (where.empty() ? "" : " (" + where + ")"));
    error.slot_ = slot;
    return error;
}

// The loader's message already names the file and what is wrong in it.
EngineError EngineError::from_load_error(const LoadError& error, const std::string& gauge)
{
    // The loader's file path becomes the origin, and the loader's own what() replaces the built
    // message.
    EngineError converted(engine_code_for(error.code()), error.file().string(), gauge, "");
    static_cast<std::runtime_error&>(converted) = std::runtime_error(error.what());
    converted.load_code_ = error.code();
    return converted;
}

EngineError EngineError::carried(EngineErrorCode code, const std::string& origin, const std::string& gauge,
                                 const std::string& message, std::optional<unsigned> slot,
                                 std::optional<LoadErrorCode> load_code)
{
    // Rebuilds an error from parts made elsewhere: the carried text replaces the message verbatim,
    // and slot and load code are restored as given.
    EngineError error(code, origin, gauge, "");
    static_cast<std::runtime_error&>(error) = std::runtime_error(message);
    error.slot_ = slot;
    error.load_code_ = load_code;
    return error;
}

}  // namespace qor::host
