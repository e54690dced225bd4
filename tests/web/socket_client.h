// A WebSocket client for the tests (Beast's own), reading one message at a
// time within a deadline; a read that runs out of time stays pending, so
// nothing is lost between calls.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace qor::test {

class SocketClient {
public:
    struct Message {
        bool text = false;
        std::string data;
    };

    // Connects and asks for `target` as a WebSocket. `receive_buffer`: the
    // socket's receive buffer in bytes (0: the system's); `origin`: sent as
    // the Origin header when given.
    SocketClient(int port, const std::string& target, int receive_buffer = 0, const std::string& origin = "")
        : socket_(io_)
    {
        namespace asio = boost::asio;
        using tcp = asio::ip::tcp;
        auto& lowest = boost::beast::get_lowest_layer(socket_);
        lowest.socket().open(tcp::v4());
        if (receive_buffer) lowest.socket().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        boost::beast::error_code error;
        lowest.socket().connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, error);
        if (error) return;
        if (!origin.empty())
            socket_.set_option(boost::beast::websocket::stream_base::decorator(
                [origin](boost::beast::websocket::request_type& req) { req.set("Origin", origin); }));
        socket_.handshake(response_, "127.0.0.1:" + std::to_string(port), target, error);
        open_ = !error;
        socket_.read_message_max(64 * 1024 * 1024);
    }

    bool open() const { return open_; }
    // The handshake's answer: 101, or the status the upgrade was refused with.
    int status() const { return response_.result_int(); }
    const std::string& refusal() const { return response_.body(); }

    // The next message, or nothing when the server closed or `limit` passed.
    std::optional<Message> read(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (!open_) return std::nullopt;
        if (!reading_) {
            reading_ = true;
            done_ = false;
            socket_.async_read(buffer_, [this](boost::beast::error_code error, std::size_t) {
                done_ = true;
                reading_ = false;
                if (error) open_ = false;
            });
        }
        io_.restart();
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done_ && std::chrono::steady_clock::now() < until) io_.run_one_until(until);
        if (!done_ || !open_) return std::nullopt;
        Message message{socket_.got_text(), boost::beast::buffers_to_string(buffer_.data())};
        buffer_.consume(buffer_.size());
        return message;
    }

    // Reads until the server closes, within `limit`; true if it did.
    bool read_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (open_ && std::chrono::steady_clock::now() < until)
            read(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        return !open_;
    }

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    boost::beast::websocket::response_type response_;
    boost::beast::flat_buffer buffer_;
    bool open_ = false;
    bool reading_ = false;
    bool done_ = false;
};

}  // namespace qor::test
