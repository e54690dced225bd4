// How the live view meets HTTP: its routes, one row per method and path,
// registered behind the checks every request passes (the Host and Origin
// a loopback server accepts), and errors the library answers itself given
// the same JSON as the handlers' own.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/panel/json_text.h"
#include "host/web/request_fields.h"

namespace qor::host::web {

struct Route {
    std::string method;  // "GET" or "POST"
    std::string path;
    // A RequestError thrown becomes its 4xx answer.
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
};

struct RouteGuards {
    bool loopback = false;  // bound to loopback: only loopback names in Host
    std::size_t max_body_bytes = 0;
};

// Registers `routes`; a path in the table asked with another method gets
// 405 with Allow, any other path 404.
void install_routes(httplib::Server& http, std::vector<Route> routes, const RouteGuards& guards);

struct HttpLimits {
    int timeout_seconds = 5;
    std::size_t max_body_bytes = 0;
};

// Socket options, body and keep-alive limits, and the headers every answer
// carries.
void configure(httplib::Server& http, const HttpLimits& limits);

bool is_loopback_name(std::string host);

void send_json(httplib::Response& res, const Json& json, int status = 200);
// JSON already written by json_text().
void send_json_text(httplib::Response& res, const std::string& json, int status = 200);
void send_error(httplib::Response& res, const RequestError& error);

}  // namespace qor::host::web
