// Files and directories as realmgen, running as root, makes them: work files
// under names nobody else can have chosen, owner and mode set through the
// descriptor, and directories made one component at a time relative to an
// opened parent, so that a link a user placed in a tree he owns never sends
// a change elsewhere.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace realmgen {

// A descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept
        : fd_(other.release())
    {
    }
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A work file beside target ("<target>.XXXXXX", made by mkstemp: exclusive,
// readable by root alone). It is removed again unless installed.
class WorkFile {
public:
    explicit WorkFile(const std::string& target);
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile();
    bool ok() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Writes all of text; false (errno set) on a short or failed write.
    bool write(const std::string& text);
    // Gives the work file the owner and mode of the file it replaces
    // (replaced, as stat saw it) or, for a new file, uid, gid and mode; all
    // through the descriptor. Then flushes it to the disk and renames it
    // over the target. False (errno set) on failure, the work file removed.
    bool install(const struct stat* replaced, uid_t uid, gid_t gid, mode_t mode);

private:
    std::string target_;
    std::string path_;
    Fd fd_;
    bool installed_ = false;
};

// Reads the whole file into text. A missing file is an empty text with
// missing set; any other failure (a read error, a directory) is false with
// errno set, so that it is never mistaken for an empty file.
bool readWholeFile(const std::string& path, std::string& text, bool& missing);

// The number of lines of text (a last line without a newline counts).
size_t countLines(const std::string& text);

// Opens the directory dir (an absolute path) without following a link in
// any of its components. With create, missing components are made with
// mkdirat relative to their opened parent: the last with mode, those above
// it with 0755 (a home directory must be reachable); the process umask
// does not change them. created tells whether the last one was made now.
// -1 with errno set on failure.
int openDirPath(const std::string& dir, bool create, mode_t mode, bool& created);

// The group the web server runs as ("www-data"), looked up in /etc/group;
// -1 when the system has no such group.
int webServerGid();

} // namespace realmgen
