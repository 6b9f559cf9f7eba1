// The gateway's address is looked up once per process: a forked child (which
// may enter another network namespace) must look it up again.
#include "EH_ToolKit.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

const int kNoNamespace = 77;

TEST(GatewayIdentity, ForkedChildDoesNotInheritTheAddress)
{
    const std::string here = EH_ToolKit::GetMacNoSpace();
    if (here.empty())
        GTEST_SKIP() << "no eth interface with an address here";
    EXPECT_EQ(EH_ToolKit::GetMacNoSpace(), here);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A fresh namespace holds only a loopback device: no identity.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(kNoNamespace);
        bool none = EH_ToolKit::GetMacNoSpace().empty() && EH_ToolKit::GetMac().empty();
        _exit(none ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "cannot create a network namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child answered with the parent's address";
    EXPECT_EQ(EH_ToolKit::GetMacNoSpace(), here);
}
}
