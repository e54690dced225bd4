#include "host/web/http_routes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string_view>

namespace qor::host::web {
namespace {

const char* const kJson = "application/json; charset=utf-8";

// The name in a Host header, without its port.
std::string host_name(const std::string& header)
{
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        return close == std::string::npos ? header : header.substr(0, close + 1);
    }
    return header.substr(0, header.find(':'));
}

}  // namespace

void send_json_text(httplib::Response& res, const std::string& json, int status)
{
    res.status = status;
    res.set_content(json, kJson);
}

bool is_loopback_name(std::string host)
{
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

void send_json(httplib::Response& res, const Json& json, int status)
{
    send_json_text(res, json_text(json), status);
}

void send_error(httplib::Response& res, const RequestError& error)
{
    send_json_text(res, error_json(error), error.status());
}

void install_routes(httplib::Server& http, std::vector<Route> table, const RouteGuards& guards)
{
    const auto routes = std::make_shared<const std::vector<Route>>(std::move(table));
    http.set_pre_routing_handler([guards](const httplib::Request& req, httplib::Response& res) {
        // A page of another site must not drive the panel through the
        // browser (a loopback server is reachable from any page the person
        // has open), nor reach it through a name that resolves here.
        const std::string host = req.get_header_value("Host");
        if (guards.loopback && !host.empty() && !is_loopback_name(host_name(host))) {
            send_error(res, RequestError(WebErrorCode::foreign_host, "Host", fmt::format("'{}'", host)));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
            req.get_header_value("Origin") != "http://" + host) {
            send_error(res, RequestError(WebErrorCode::foreign_origin, "Origin",
                                         fmt::format("'{}'", req.get_header_value("Origin"))));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Errors the library answers itself (no route, body too large, ...)
    // get the same JSON as the handlers' own; which methods a path answers
    // comes from the route table.
    http.set_error_handler(httplib::Server::HandlerWithResponse([guards, routes](const httplib::Request& req,
                                                                                 httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        WebErrorCode code = WebErrorCode::bad_request;
        std::string field = "request";
        std::string detail;
        if (res.status == 404) {
            std::vector<std::string_view> allowed;
            for (const Route& route : *routes)
                if (req.path == route.path) allowed.push_back(route.method);
            if (allowed.empty()) {
                code = WebErrorCode::no_such_path;
                field = "path";
                detail = fmt::format("'{}'", req.path);
            } else {
                code = WebErrorCode::method_not_allowed;
                field = "method";
                const std::string methods = fmt::format("{}", fmt::join(allowed, ", "));
                detail = fmt::format("{} {} (it answers {})", req.method, req.path, methods);
                res.set_header("Allow", methods);
            }
        } else if (res.status == 413) {
            code = WebErrorCode::body_too_large;
            field = "body";
            // A form body meets the HTTP library's own, smaller limit first.
            const bool form = req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
            const std::size_t limit =
                form ? std::min<std::size_t>(guards.max_body_bytes, CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH)
                     : guards.max_body_bytes;
            detail = fmt::format("more than {} bytes{}", limit, form ? " in a form" : "");
        } else if (res.status == 414) {
            code = WebErrorCode::uri_too_long;
            field = "path";
        }
        const RequestError error(code, field, detail);
        const int status = code == WebErrorCode::bad_request ? res.status : error.status();
        send_json_text(res, error_json(error), status);
        return httplib::Server::HandlerResponse::Handled;
    }));

    http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr thrown) {
        std::string what = "unknown failure";
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
        send_error(res, RequestError(WebErrorCode::internal_error, req.path, what));
    });

    // The library matches paths as regular expressions: each path is quoted
    // so that it matches itself only.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    for (const Route& route : *routes) {
        const std::string pattern = std::regex_replace(route.path, special, R"(\$&)");
        httplib::Server::Handler handler = [call = route.handler](const httplib::Request& req, httplib::Response& res) {
            try {
                call(req, res);
            } catch (const RequestError& error) {
                send_error(res, error);
            }
        };
        if (route.method == "GET")
            http.Get(pattern, std::move(handler));
        else
            http.Post(pattern, std::move(handler));
    }
}

void configure(httplib::Server& http, const HttpLimits& limits)
{
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would
    // let a second server share the port and answer half the requests.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_payload_max_length(limits.max_body_bytes);
    // Reading a request and writing its answer are bounded as wholes by the
    // connection handling (http_server.h); an idle connection by this.
    http.set_keep_alive_timeout(limits.timeout_seconds);
    http.set_keep_alive_max_count(100);
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"}});
}

}  // namespace qor::host::web
