// Running this test binary again, as a fresh process, for one child test: the application's
// modules are made once per process, so every launch of a different kind gets its own.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <UIKit/UIKit.h>

extern char** environ;

namespace window_test {

constexpr const char* kRole = "TONKEL_WINDOW_TEST_ROLE";
constexpr const char* kDir = "TONKEL_WINDOW_TEST_DIR";

// The child's exit status (-1 when it could not run or did not exit). `errorLog`: where its
// standard error goes (empty: where ours goes).
inline int runChild(const std::string& test, const std::string& role, const std::string& dir,
                    const std::string& errorLog = {})
{
    std::string self = "/proc/self/exe", filter = "--gtest_filter=" + test;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kRole) + "=" + role);
    env.push_back(std::string(kDir) + "=" + dir);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorLog.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child: UIApplicationMain's steps with the host the command line `args` picks, to the
// end of its run, which must end with status 0. Call it in ASSERT_NO_FATAL_FAILURE.
inline void runAsMain(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1;
    std::unique_ptr<UIApplicationHost> host =
        UIApplicationCreateHost(static_cast<int>(args.size()), argv.data(), status);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->prepare());
    UIApplication* application = UIApplication::sharedApplication();
    UIApplicationLoadInterfaceDescription(application);
    application->delegate()->applicationDidFinishLaunching(application);
    ASSERT_EQ(host->run(application), 0);
}

inline const char* role()
{
    return std::getenv(kRole);
}
inline std::string dir()
{
    const char* d = std::getenv(kDir);
    return d ? d : "";
}

inline std::string makeDir()
{
    char pattern[] = "/tmp/tonkel-window-XXXXXX";
    return mkdtemp(pattern) ? std::string(pattern) : std::string();
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace window_test
