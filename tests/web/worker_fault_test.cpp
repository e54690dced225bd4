// serve with a gauge in a worker that dies — killed from outside, or by its
// own code aborting the emulator library: the server answers on, the other
// gauge keeps running, /state names the fault, and the gauge is started
// again (a few times a minute) with the restarts on /state.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/web/panel_server.h"
#include "tests/engine/sandboxed_gauge.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace web = qor::host::web;
using qor::loader_test::Bytes;

// The sandboxed gauge, whose update counts its calls and from the fifth on
// runs ff d8, which the emulator library aborts translating.
Bytes aborts_from_the_fifth_update()
{
    const std::uint32_t counter = qor::host::sandboxed::kBase + qor::loader_test::PeTemplate::kDataRva + 0x60;
    Bytes code = {0xFF, 0x05};  // inc dword [counter]
    for (int i = 0; i < 4; ++i) code.push_back(std::uint8_t(counter >> (8 * i)));
    code.insert(code.end(), {0x83, 0x3D});  // cmp dword [counter], 5
    for (int i = 0; i < 4; ++i) code.push_back(std::uint8_t(counter >> (8 * i)));
    code.insert(code.end(), {0x05, 0x72, 0x02, 0xFF, 0xD8});  // jb past; ff d8
    return code;
}

class WorkerFault : public ::testing::Test {
protected:
    void start(const std::string& second_gauge_line)
    {
        web::ServerOptions options;
        options.port = 0;
        auto session = qor::host::PanelSession::open_panel(dir_ / "panel.ini", {});
        session->set_restart_stopped(true);
        for (const auto& placed : session->gauges())
            if (const auto* worker = dynamic_cast<const qor::host::WorkerGauge*>(placed.instance))
                pids_.push_back(worker->worker_pid());
        (void)second_gauge_line;
        server_ = std::make_unique<web::PanelServer>(std::move(session), options);
        server_->start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        client_->set_read_timeout(10);
    }
    void write_panel(const std::string& second_gauge_line)
    {
        dir_ = fs::temp_directory_path() / ("qor_worker_fault_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(fs::path(QOR_GAU_DIR) / "qoralti.gau", dir_ / "qoralti.gau");
        fs::copy_file(fs::path(QOR_GAU_DIR) / "qorasp.gau", dir_ / "qorasp.gau");
        std::ofstream(dir_ / "panel.ini") << "[panel]\nsize = 700, 400\n[gauges]\n"
                                          << "altimeter = qoralti!qorAlti, 0, 0, 300\n"
                                          << second_gauge_line << "\n";
    }
    void TearDown() override
    {
        server_.reset();
        fs::remove_all(dir_);
    }

    json state()
    {
        const auto answer = client_->Get("/state");
        EXPECT_TRUE(answer && answer->status == 200);
        return answer ? json::parse(answer->body) : json::object();
    }
    bool eventually(const std::function<bool(const json&)>& done)
    {
        for (int attempt = 0; attempt < 300; ++attempt) {
            if (done(state())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The faulty gauge stops with `must_say`, the altimeter runs on, and the
    // faulty one is started again.
    void expect_contained(const std::string& must_say)
    {
        std::string error;
        ASSERT_TRUE(eventually([&](const json& s) {
            if (!s["gauges"][1]["stopped"].get<bool>()) return false;
            error = s["gauges"][1]["error"].get<std::string>();
            return true;
        })) << state().dump();
        EXPECT_NE(error.find(must_say), std::string::npos) << error;
        const std::uint64_t cycles = state()["cycles"];
        ASSERT_TRUE(eventually([&](const json& s) { return s["cycles"].get<std::uint64_t>() > cycles + 9; }));
        EXPECT_FALSE(state()["gauges"][0]["stopped"].get<bool>());
        ASSERT_TRUE(eventually([](const json& s) { return s["gauges"][1]["restarts"].get<int>() >= 1; }))
            << state().dump();
        EXPECT_NE(state()["gauges"][1]["restart_note"].get<std::string>().find("restarted"), std::string::npos);
    }

    fs::path dir_;
    std::vector<pid_t> pids_;
    std::unique_ptr<web::PanelServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(WorkerFault, WorkerKilledFromOutside)
{
    if (!fs::exists(fs::path(QOR_GAU_DIR) / "qoralti.gau")) GTEST_SKIP() << "the win32 build is not there";
    write_panel("airspeed = qorasp!QorAirspeed, 350, 0, 300");
    start("");
    ASSERT_EQ(pids_.size(), 2u);
    ASSERT_TRUE(eventually([](const json& s) { return s["cycles"].get<std::uint64_t>() > 3; }));
    ASSERT_EQ(::kill(pids_[1], SIGKILL), 0);
    expect_contained("the gauge's code killed its worker: SIGKILL");
    // Started again, it runs.
    ASSERT_TRUE(eventually([](const json& s) { return !s["gauges"][1]["stopped"].get<bool>(); })) << state().dump();
}

TEST_F(WorkerFault, WorkerKilledByAnEmulatorAbort)
{
    if (!fs::exists(fs::path(QOR_GAU_DIR) / "qoralti.gau")) GTEST_SKIP() << "the win32 build is not there";
    write_panel("aborts = qoraborts!sandboxed, 350, 0, 60");
    {
        std::ofstream out(dir_ / "qoraborts.gau", std::ios::binary);
        const Bytes bytes = qor::host::sandboxed::sandboxed_gauge(aborts_from_the_fifth_update());
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    start("");
    expect_contained("SIGABRT in the emulator");
}

}  // namespace
