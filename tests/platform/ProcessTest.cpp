/*
 * Tests detached process starts and opening a file in a browser: arguments go to the program
 * without a shell, a program that cannot start fails with a message naming it, and OpenInBrowser
 * falls back to xdg-open. In the browser test, ScopedProcessStarter stands in for the real
 * starter, so each argv tried is recorded and each case chooses whether that start succeeds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

// Polls every 10 ms, at most 200 times, so it waits about two seconds for the detached process to
// create the file before giving up with false.
bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Arguments reach the program as they are: shell characters in a path
// neither split it nor run anything.
TEST(Process, ArgumentsReachTheProgramWithoutAShell) {
    test::TempDir dir;
    const std::string hostile = dir / "a b;touch pwned $(touch pwned2)'\"`x`";
    std::string error;
    ASSERT_TRUE(StartDetachedProcess({"touch", hostile}, &error)) << error;
    EXPECT_TRUE(WaitForFile(hostile));
    // The extra 50 ms gives any command a shell would have run time to finish, so the absence
    // checks below are not made too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    // Looked for relative to the current directory, where a command substitution would have
    // created it.
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

TEST(Process, AProgramThatCannotRunIsAFailureWithAReason) {
    std::string error;
    EXPECT_FALSE(StartDetachedProcess({"/no/such/browser", "x"}, &error));
    EXPECT_NE(error.find("/no/such/browser"), std::string::npos);
    // An empty argv names no program, so it must fail too.
    EXPECT_FALSE(StartDetachedProcess({}, &error));
    EXPECT_FALSE(StartDetachedProcess({"C:\\Program Files\\internet explorer\\iexplore.exe", "x"}, &error));
}

TEST(Process, BrowserFallsBackToTheDesktopOpener) {
    struct Case {
        std::string browser;
        bool browserStarts, openerStarts;
        std::vector<std::string> expected;
    };
    const std::string file = "/tmp/r e p.htm";
    // Browser starts: its own argv is returned. Browser fails: xdg-open is tried. No browser
    // named: xdg-open at once. Both fail: an empty vector.
    const Case cases[] = {
        {"firefox", true, true, {"firefox", file}},
        {"firefox", false, true, {"xdg-open", file}},
        {"", true, true, {"xdg-open", file}},
        {"firefox", false, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> tried;
        ScopedProcessStarter fake([&](const std::vector<std::string>& argv, std::string*) {
            tried.push_back(argv);
            return argv[0] == "xdg-open" ? c.openerStarts : c.browserStarts;
        });
        EXPECT_EQ(OpenInBrowser(c.browser, file), c.expected) << c.browser;
        // The last attempt must hold exactly the program and the path, spaces included, as its
        // second element.
        ASSERT_FALSE(tried.empty());
        EXPECT_EQ(tried.back().size(), 2u);
        EXPECT_EQ(tried.back()[1], file) << "the path is one argument, unquoted";
    }
}

}  // namespace
}  // namespace vt
