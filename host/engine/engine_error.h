// What can stop a gauge or refuse an operation of the panel engine. Tests
// compare codes, never messages; the messages name the module file, the
// gauge and the record or slot at fault.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/loader/module_image.h"

namespace qor::host {

#define QOR_ENGINE_ERRORS(X)                                                          \
    X(module_unloadable, "the module file cannot be loaded")                          \
    X(module_in_use, "the module is already bound to a gauge of this panel")          \
    X(gauge_not_found, "no gauge of that name in the module")                         \
    X(records_malformed, "the gauge's records are malformed")                         \
    X(bitmap_missing, "a bitmap the gauge names is missing")                          \
    X(unknown_token, "the gauge binds a token the host does not provide")             \
    X(service_not_offered, "the gauge called a service slot the host does not offer") \
    X(gauge_crashed, "the gauge's code crashed")                                      \
    X(gauge_hung, "the gauge's code did not return")                                  \
    X(worker_died, "the gauge's code killed its worker")                              \
    X(over_memory, "the gauge was stopped for its memory")                            \
    X(over_cycle, "the gauge was stopped for its time")                               \
    X(foreign_record, "a service was given a record that is not the calling gauge's") \
    X(out_of_order, "a service was called out of the host's order")                   \
    X(gauge_stopped, "the gauge was stopped by an earlier error")                     \
    X(no_such_gauge, "the panel holds no such gauge")                                 \
    X(bad_request, "the request is outside what the panel accepts")

QOR_ERROR_FAMILY(EngineErrorCode, QOR_ENGINE_ERRORS)

// "<origin>: gauge '<name>': <what>: <detail>"; origin is the module file
// (or the name of in-process records), gauge may be empty before the gauge
// is found.
class EngineError : public std::runtime_error {
public:
    EngineError(EngineErrorCode code, const std::string& origin, const std::string& gauge, const std::string& detail);

    EngineErrorCode code() const { return code_; }
    const std::string& origin() const { return origin_; }
    const std::string& gauge() const { return gauge_; }
    // The service slot for service_not_offered.
    std::optional<unsigned> slot() const { return slot_; }
    // The loader's code when the module file could not be loaded.
    std::optional<LoadErrorCode> load_code() const { return load_code_; }

    // `where`, when given, says where in the module's code the call was made.
    static EngineError unoffered_slot(const std::string& origin, const std::string& gauge, unsigned slot,
                                      const std::string& where = "");
    // Keeps the loader's message, which names the file and the record.
    static EngineError from_load_error(const LoadError& error, const std::string& gauge = "");
    // An error made in another process, message and all.
    static EngineError carried(EngineErrorCode code, const std::string& origin, const std::string& gauge,
                               const std::string& message, std::optional<unsigned> slot,
                               std::optional<LoadErrorCode> load_code);

private:
    EngineErrorCode code_;
    std::string origin_;
    std::string gauge_;
    std::optional<unsigned> slot_;
    std::optional<LoadErrorCode> load_code_;
};

}  // namespace qor::host
