// The fields of a web view request (query string or form body), read with
// checks: each error carries the HTTP status, a code and the field at fault,
// and becomes the JSON answer {"error", "code", "field"}.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "host/panel/error_family.h"

namespace qor::host::web {

#define QOR_WEB_ERRORS(X)                                                            \
    X(missing_field, "the field is missing", 400)                                    \
    X(repeated_field, "the field is given more than once", 400)                      \
    X(not_a_number, "not a number", 400)                                             \
    X(out_of_range, "outside the accepted range", 400)                               \
    X(not_a_switch, "not one of 1, 0, true, false, on, off", 400)                    \
    X(unknown_token, "no such token", 400)                                           \
    X(bad_value, "not a valid value for the token", 400)                             \
    X(unknown_event, "neither a key event name nor a number", 400)                   \
    X(unknown_failure, "not a failure key of this host", 400)                        \
    X(bad_request, "the request is malformed", 400)                                  \
    X(foreign_host, "the Host header names another server", 403)                     \
    X(foreign_origin, "the request comes from a page of another site", 403)          \
    X(no_such_path, "nothing is served at this path", 404)                           \
    X(method_not_allowed, "the path does not answer this method", 405)               \
    X(length_required, "a request with a body must give its length", 411)            \
    X(body_too_large, "the request body is larger than the server accepts", 413)     \
    X(uri_too_long, "the request target is longer than the server accepts", 414)     \
    X(header_too_large, "the request header is larger than the server accepts", 431) \
    X(internal_error, "the server failed to answer", 500)                            \
    X(server_busy, "the server has as many connections open as it accepts", 503)

QOR_ERROR_FAMILY(WebErrorCode, QOR_WEB_ERRORS)
int http_status(WebErrorCode code);

// "<field>: <what>: <detail>".
class RequestError : public std::runtime_error {
public:
    RequestError(WebErrorCode code, std::string field, const std::string& detail = "");
    WebErrorCode code() const { return code_; }
    const std::string& field() const { return field_; }
    int status() const { return http_status(code_); }

private:
    WebErrorCode code_;
    std::string field_;
};

// The JSON answer for an error.
std::string error_json(const RequestError& error);

// Fields by name, as the HTTP library hands them over.
using RequestFields = std::multimap<std::string, std::string>;

// The one value of a field; missing_field or repeated_field otherwise.
const std::string& single_field(const RequestFields& fields, const std::string& name);
// A whole number in [low, high].
int integer_field(const RequestFields& fields, const std::string& name, int low, int high);
// 1, 0, true, false, on, off.
bool switch_field(const RequestFields& fields, const std::string& name);

}  // namespace qor::host::web
