/*
 * Implements the descriptor-owning helpers realmgen uses as root. Fd closes its descriptor when
 * destroyed or reassigned. WorkFile makes an exclusive sibling of a target, collects text through
 * write, and install gives it owner and mode through the descriptor, flushes it and renames it
 * over the target; a work file never installed is unlinked by the destructor. openDirPath walks an
 * absolute path one component at a time with openat, never following links.
 */
#include "safe_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace realmgen {

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Moving an Fd onto itself must keep its descriptor; otherwise the old descriptor is closed
    // before the other's is taken over, so none leaks.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

WorkFile::WorkFile(const std::string& target)
    : target_(target)
{
    std::vector<char> name(target.begin(), target.end());
    const char suffix[] = ".XXXXXX";
    // sizeof counts the terminating NUL, so the name is a C string mkostemp can change in place:
    // "/etc/shadow" becomes "/etc/shadow.XXXXXX" with the X's replaced.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    fd_ = Fd(::mkostemp(name.data(), O_CLOEXEC));
    // When no file was made, path_ stays empty and ok() stays false.
    if (fd_.get() >= 0) {
        path_ = name.data();
    }
}

WorkFile::~WorkFile()
{
    // installed_ is also set by a failed install, which has already unlinked the work file.
    if (ok() && !installed_) {
        ::unlink(path_.c_str());
    }
}

bool WorkFile::write(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that moves nothing would loop forever; setting ENOSPC gives the caller's
            // perror a reason.
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WorkFile::install(const struct stat* replaced, uid_t uid, gid_t gid, mode_t mode)
{
    if (!ok()) {
        return false;
    }
    const uid_t owner = replaced != nullptr ? replaced->st_uid : uid;
    const gid_t group = replaced != nullptr ? replaced->st_gid : gid;
    // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits of st_mode.
    const mode_t bits = replaced != nullptr ? replaced->st_mode & 07777 : mode;
    // Owner first: chown clears the set-id bits a mode may carry.
    if (::fchown(fd_.get(), owner, group) != 0 || ::fchmod(fd_.get(), bits) != 0 || ::fsync(fd_.get()) != 0
        || ::rename(path_.c_str(), target_.c_str()) != 0) {
        // errno is saved because unlink may overwrite the cause the caller reports.
        const int saved = errno;
        ::unlink(path_.c_str());
        installed_ = true;
        errno = saved;
        return false;
    }
    installed_ = true;
    return true;
}

bool readWholeFile(const std::string& path, std::string& text, bool& missing)
{
    text.clear();
    missing = false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            missing = true;
            return true;
        }
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        // An existing empty file ends here with true and missing false, unlike a missing one.
        if (n == 0) {
            return true;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
}

size_t countLines(const std::string& text)
{
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    // "a\nb" counts 2 lines, "a\n" counts 1, "" counts 0.
    return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

int openDirPath(const std::string& dir, bool create, mode_t mode, bool& created)
{
    created = false;
    // The walk starts at "/", so a relative path is refused.
    if (dir.empty() || dir[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t at = 0;
    while (current.get() >= 0) {
        at = dir.find_first_not_of('/', at);
        if (at == std::string::npos) {
            return current.release();
        }
        const size_t end = std::min(dir.find('/', at), dir.size());
        const std::string name = dir.substr(at, end - at);
        at = end;
        // Only slashes may follow the last component, so in "/a/b/" the name b is last.
        const bool last = dir.find_first_not_of('/', end) == std::string::npos;
        // Refusing ".." keeps the walk inside the chain of opened parents.
        if (name == "." || name == "..") {
            errno = EINVAL;
            return -1;
        }
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Fd next(::openat(current.get(), name.c_str(), flags));
        if (next.get() < 0 && errno == ENOENT && create) {
            const mode_t wanted = last ? mode : 0755;
            // Made 0700 and widened by fchmod only once opened without following links, so the
            // final mode ignores the umask and is never wider in between.
            if (::mkdirat(current.get(), name.c_str(), 0700) != 0) {
                return -1;
            }
            next = Fd(::openat(current.get(), name.c_str(), flags));
            if (next.get() < 0 || ::fchmod(next.get(), wanted) != 0) {
                return -1;
            }
            created = last;
        }
        if (next.get() < 0) {
            return -1;
        }
        current = std::move(next);
    }
    // Reached only when "/" itself could not be opened.
    return -1;
}

int webServerGid()
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen("/etc/group", "re"), std::fclose);
    while (f) {
        const group* g = ::fgetgrent(f.get());
        if (g == nullptr) {
            break;
        }
        // The first entry named www-data wins; an unreadable /etc/group gives -1 as if the group
        // were absent.
        if (std::strcmp(g->gr_name, "www-data") == 0) {
            return static_cast<int>(g->gr_gid);
        }
    }
    return -1;
}

} // namespace realmgen
