/*
 * Puts a temporary file in the place of a descriptor and reads that file back by name whenever the
 * text is asked for. The constructor keeps a duplicate of the original descriptor, which the
 * destructor puts back before it removes the file. Stdio is flushed before each switch and each
 * read, so that buffered output ends up on the right side.
 */
#include "FdCapture.h"
#include "WaitFor.h"
#include "TestTime.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

FdCapture::FdCapture(int fd) : m_fd(fd)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sorel-capture-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int file = ::mkstemp(name.data());
    if (file < 0)
        throw std::runtime_error("mkstemp failed");
    m_path = name.data();
    m_saved = ::dup(fd);
    ::dup2(file, fd);
    ::close(file);
}

FdCapture::~FdCapture()
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
    ::unlink(m_path.c_str());
}

std::string FdCapture::text() const
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::ifstream in(m_path.c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FdCapture::waitFor(const std::string &needle, int timeoutMs) const
{
    return ::waitFor([&] { return text().find(needle) != std::string::npos; }, scaledMs(timeoutMs));
}

int FdCapture::count(const std::string &needle) const
{
    std::string s = text();
    int n = 0;
    // Goes on after the whole match, so overlaps are not counted: "aa" occurs once in "aaa".
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + needle.size()))
        ++n;
    return n;
}
