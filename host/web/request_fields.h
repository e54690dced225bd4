// The fields of a web view request (query string or form body), read with
// checks: each error carries the HTTP status, a code and the field at fault,
// and becomes the JSON answer {"error", "code", "field"}.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace qor::host::web {

#define QOR_WEB_ERRORS(X)                                                            \
    X(missing_field, 400, "the field is missing")                                    \
    X(repeated_field, 400, "the field is given more than once")                      \
    X(not_a_number, 400, "not a number")                                             \
    X(out_of_range, 400, "outside the accepted range")                               \
    X(not_a_switch, 400, "not one of 1, 0, true, false, on, off")                    \
    X(unknown_token, 400, "no such token")                                           \
    X(bad_value, 400, "not a valid value for the token")                             \
    X(unknown_event, 400, "neither a key event name nor a number")                   \
    X(unknown_failure, 400, "not a failure key of this host")                        \
    X(bad_request, 400, "the request is malformed")                                  \
    X(foreign_host, 403, "the Host header names another server")                     \
    X(foreign_origin, 403, "the request comes from a page of another site")          \
    X(no_such_path, 404, "nothing is served at this path")                           \
    X(method_not_allowed, 405, "the path does not answer this method")               \
    X(length_required, 411, "a request with a body must give its length")            \
    X(body_too_large, 413, "the request body is larger than the server accepts")     \
    X(uri_too_long, 414, "the request target is longer than the server accepts")     \
    X(header_too_large, 431, "the request header is larger than the server accepts") \
    X(internal_error, 500, "the server failed to answer")                            \
    X(server_busy, 503, "the server has as many connections open as it accepts")

enum class WebErrorCode {
#define QOR_X(code, status, text) code,
    QOR_WEB_ERRORS(QOR_X)
#undef QOR_X
};

const char* code_name(WebErrorCode code);  // "missing_field"
const char* describe(WebErrorCode code);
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
