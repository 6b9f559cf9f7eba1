// The memory floor of the gateway's libraries: a program that loads exactly
// the shared libraries SorelMarlo loads and runs no code of its own. The
// end-to-end benchmark reads its VmRSS beside the idle daemon's, so that what
// the daemon adds can be told from what loading its libraries costs (their
// relocated data and the pages their start-up code touches). It opens no
// descriptor, so any it holds beyond 0-2 came from the benchmark that
// started it.
//
//   sorel_link_floor      prints "ready" and waits for SIGTERM
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&term, &sig);
    return 0;
}
