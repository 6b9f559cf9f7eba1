#include "EH_FileText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
std::string errnoText(int err)
{
    return std::strerror(err);
}

void setWhy(std::string *why, const std::string &text)
{
    if (why)
        *why = text;
}
}

namespace EH {

namespace {
// What a path that is not a regular file is, for the reason of a failed read.
std::string notRegular(mode_t mode)
{
    // A folder reads as before: the system's own words.
    if (S_ISDIR(mode))
        return errnoText(EISDIR);
    const char *kind = S_ISFIFO(mode) ? "a FIFO" : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode)  ? "a block device" : S_ISSOCK(mode) ? "a socket" : "of an unknown type";
    return std::string("not a regular file (") + kind + ")";
}

bool readText(const std::string &path, size_t maxBytes, std::string &out, std::string *why)
{
    // Opened without waiting: a FIFO (or a device) in a file's place would
    // otherwise hold the caller in open() until a writer came, forever at
    // start-up. What is not a regular file is refused before it is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setWhy(why, errnoText(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        setWhy(why, errnoText(err));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        setWhy(why, notRegular(st.st_mode));
        return false;
    }
    // O_NONBLOCK has no effect on a regular file's reads.
    std::string text;
    char buf[8192];
    while (text.size() < maxBytes) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - text.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            setWhy(why, errnoText(err));
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    out.swap(text);
    return true;
}
}

bool readFileText(const std::string &path, std::string &out, std::string *why)
{
    return readText(path, std::numeric_limits<size_t>::max(), out, why);
}

bool readFileHead(const std::string &path, size_t maxBytes, std::string &out, std::string *why)
{
    return readText(path, maxBytes, out, why);
}

bool replaceFileText(const std::string &path, const std::string &content, std::string *why)
{
    // The temporary file sits in the target's own folder because rename() cannot cross file
    // systems.
    std::string tmp = path + ".tmpXXXXXX";
    // mkstemp() writes the chosen name into its argument, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        setWhy(why, "cannot create a temporary file: " + errnoText(errno));
        return false;
    }
    ::fchmod(fd, 0644);
    std::string failed;
    const char *p = content.data();
    size_t left = content.size();
    while (left > 0 && failed.empty()) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno != EINTR)
                failed = "write: " + errnoText(errno);
            continue;
        }
        // A write may take only part of the data; the loop goes on with the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // A full disk may only show when the data is flushed or the file closed.
    if (failed.empty() && ::fsync(fd) != 0)
        failed = "fsync: " + errnoText(errno);
    if (::close(fd) != 0 && failed.empty())
        failed = "close: " + errnoText(errno);
    if (failed.empty() && ::rename(name.data(), path.c_str()) != 0)
        failed = "rename: " + errnoText(errno);
    if (!failed.empty()) {
        ::unlink(name.data());
        setWhy(why, failed);
        return false;
    }
    // The rename itself lasts once the folder is on the disk; the new
    // content is complete either way, so this cannot fail the write.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Joins the non-blank lines with "; ", trimmed of spaces and tabs: "a \n\n b.\n" gives "a; b".
std::string oneLine(const std::string &text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t b = text.find_first_not_of(" \t", start);
        size_t e = text.find_last_not_of(" \t", end == 0 ? 0 : end - 1);
        // On a blank line b lands on the newline or finds nothing, and e may lie in an earlier
        // line; these tests skip it.
        if (b != std::string::npos && b < end && e != std::string::npos && e >= b) {
            if (!out.empty())
                out += "; ";
            out.append(text, b, e - b + 1);
        }
        start = end + 1;
    }
    // The log line ends the sentence itself.
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

}
