// Reading and replacing small text files (configuration, identity and state
// files) with the reason of a failure in words, for the log.
#ifndef EH_FILETEXT_H
#define EH_FILETEXT_H

#include <cstddef>
#include <string>

namespace EH {

// The whole file into `out`; false when it cannot be read, with the reason
// (the system's error text) in `why`. Only a regular file is read: anything
// else (a folder, a FIFO, a device) is refused at once, never waited on,
// with what it is in `why`.
bool readFileText(const std::string &path, std::string &out, std::string *why = nullptr);
// The same for the first `maxBytes` bytes of the file at most.
bool readFileHead(const std::string &path, size_t maxBytes, std::string &out, std::string *why = nullptr);

// Replaces the file with `content` through a temporary file in the same
// folder, flushed to the disk and renamed into place, then the folder
// flushed: a crash, a full disk or a concurrent reader never sees a partial
// file, and a failed write leaves the previous content as it was. False on
// failure, with the step and the reason in `why`; no temporary file is left.
bool replaceFileText(const std::string &path, const std::string &content, std::string *why = nullptr);

// A parser's message on one line: its line ends become "; ", blanks around
// the lines and a final full stop go.
std::string oneLine(const std::string &text);

}

#endif
