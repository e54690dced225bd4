// The live view's request handling, without sockets.
#include "fuzz/fuzz_input.h"
#include "host/web/panel_server.h"

namespace qor::fuzz {

void web_request(Input input)
{
    // One server for the whole run, as one server answers a browser for hours.
    static host::web::PanelServer* const server = [] {
        host::web::ServerOptions options;
        options.paused = true;
        return new host::web::PanelServer(host::PanelSession::open_module(QOR_FUZZ_MODULE_DIR "/qoralti.so", "", 0),
                                          options);
    }();
    server->answer_raw(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
}

}  // namespace qor::fuzz
