// serve --watch: a module file replaced under a running server (as a rebuild
// replaces it) is loaded again and the picture changes, while the tokens set
// before carry on; a file that does not load keeps the last good module and
// the page is told why, naming the file built, not the copy loaded. Each
// reload says so in one line.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/web/panel_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace web = qor::host::web;

// As a build does it: the new file is written beside the old and renamed over it.
void replace_file(const fs::path& target, const fs::path& source)
{
    const fs::path next = target.string() + ".next";
    fs::copy_file(source, next, fs::copy_options::overwrite_existing);
    fs::rename(next, target);
}

class WatchedModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("qor_watch_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        module_ = dir_ / "qorwatched.so";
        fs::copy_file(QOR_GAUGE_DIR "/qorasp.so", module_);
        web::ServerOptions options;
        options.port = 0;
        options.paused = true;
        options.watch = true;
        options.say = [this](const std::string& line) {
            std::lock_guard lock(said_mutex_);
            said_.push_back(line);
        };
        server_ = std::make_unique<web::PanelServer>(qor::host::PanelSession::open_module(module_, "", 0), options);
        server_->start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        client_->set_read_timeout(10);
    }
    void TearDown() override
    {
        server_.reset();
        fs::remove_all(dir_);
    }

    json state() { return json::parse(client_->Get("/state")->body); }
    std::string frame() { return client_->Get("/frame.png")->body; }
    double airspeed()
    {
        const json now = state();  // kept: the loop reads into it
        for (const json& token : now["tokens"])
            if (token["name"] == "airspeed") return token["value"];
        return -1;
    }
    // The watcher looks every quarter second; wait for it, a bounded while.
    bool eventually(const std::function<bool(const json&)>& done)
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (done(state())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::vector<std::string> said()
    {
        std::lock_guard lock(said_mutex_);
        return said_;
    }

    fs::path dir_, module_;
    std::mutex said_mutex_;
    std::vector<std::string> said_;
    std::unique_ptr<web::PanelServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(WatchedModule, RebuiltModuleIsShownAndABrokenOneKeepsTheLastGood)
{
    ASSERT_EQ(client_->Post("/tokens", "airspeed=100", "application/x-www-form-urlencoded")->status, 200);
    const std::string airspeed_picture = frame();

    // Not a module: the airspeed indicator runs on, and the page hears why.
    const fs::path broken = dir_ / "broken";
    std::ofstream(broken) << "not a module";
    replace_file(module_, broken);
    ASSERT_TRUE(eventually([](const json& s) { return s.contains("reload_error"); })) << state().dump();
    const std::string why = state()["reload_error"];
    EXPECT_NE(why.find("kept the last good module"), std::string::npos) << why;
    EXPECT_NE(why.find(module_.string()), std::string::npos) << why;
    EXPECT_EQ(why.find("qorpanel-watch"), std::string::npos) << "the temporary copy named: " << why;
    EXPECT_EQ(state()["reloads"], 0);
    ASSERT_EQ(said().size(), 1u);
    EXPECT_EQ(said()[0].rfind("reload failed: ", 0), 0u) << said()[0];
    EXPECT_NE(said()[0].find(module_.string()), std::string::npos) << said()[0];
    EXPECT_EQ(frame(), airspeed_picture);

    // Rebuilt as another gauge: it is shown, the token set before still holds.
    replace_file(module_, fs::path(QOR_BINARY_DIR) / "examples/qorvolt.so");
    ASSERT_TRUE(eventually([](const json& s) { return s["reloads"] == 1; })) << state().dump();
    const json now = state();
    EXPECT_FALSE(now.contains("reload_error"));
    EXPECT_EQ(now["gauges"][0]["reference"], "qorwatched!qorVoltmeter");
    EXPECT_NE(frame(), airspeed_picture);
    EXPECT_EQ(airspeed(), 100);
    ASSERT_EQ(said().size(), 2u);
    EXPECT_EQ(said()[1], "reloaded qorwatched!qorVoltmeter from " + module_.string());
}

}  // namespace
