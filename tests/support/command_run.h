// Runs the qorpanel program (QORPANEL, set by the test's build) as a user
// would from a shell, with its standard output and error together.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace qor::test {

struct CommandRun {
    int exit_code;
    std::string output;  // stdout and stderr
};

// `bounded`: the command is ended after 30 s, for commands that could block.
inline CommandRun qorpanel(const std::string& arguments, bool bounded = false)
{
    const std::string command = std::string(bounded ? "timeout 30 " : "") + QORPANEL + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace qor::test
