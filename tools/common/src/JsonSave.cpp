#include "tools_common/JsonFile.h"
#include "tools_common/ToolOptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vantor_cfgmgr {

namespace {

// Owns one descriptor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// A failed write ends the program; the partial new file goes first.
[[noreturn]] void failWrite(const std::string& fresh, const char* what, int status)
{
    const int saved = errno;
    ::unlink(fresh.c_str());
    errno = saved;
    toolPerrorExit(what, status);
}

// Gives the new file the owner and mode of the file it replaces, through
// its descriptor and before it takes that file's place: a configuration
// can hold passwords and hashes, and a mode an administrator tightened
// must survive every save. A new file stays as created, readable by its
// owner alone. Taking over another owner needs root; without it the
// owner stays ours and only the mode is copied.
void keepOwnerAndMode(int fd, const char* fileName, const std::string& fresh)
{
    struct stat old { };
    if (::stat(fileName, &old) != 0) {
        return;
    }
    struct stat mine { };
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)
        && ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
        failWrite(fresh, "fileName open", 3);
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        failWrite(fresh, "fileName open", 3);
    }
}

// Writes the pretty JSON of value and a final newline to the new file and
// syncs it. False when the value cannot be written as JSON; a failing write
// removes the new file and ends the program.
bool writeNewFile(const ValueGeneric* value, const char* fileName, const std::string& fresh)
{
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        toolPerrorExit("fileName open", 3);
    }
    std::unique_ptr<FILE, FileCloser> file(::fdopen(fd, "w"));
    if (!file) {
        ::close(fd);
        failWrite(fresh, "fileName open", 3);
    }
    keepOwnerAndMode(fd, fileName, fresh);
    switch (writePrettyJson(value, file.get())) {
    case PrettyJsonResult::notJson: return false;
    case PrettyJsonResult::writeFailed:
        failWrite(fresh, "fileName write", 2);
    case PrettyJsonResult::written: break;
    }
    std::fputc('\n', file.get());
    if (std::ferror(file.get()) != 0 || std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
        failWrite(fresh, "fileName write", 2);
    }
    if (std::fclose(file.release()) != 0) {
        failWrite(fresh, "fileName close", 2);
    }
    return true;
}

// Makes the renames in the file's directory durable.
void syncDirectoryOf(const char* fileName)
{
    std::vector<char> copy(fileName, fileName + std::strlen(fileName) + 1);
    Fd dir(::open(::dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

} // namespace

int saveJsonFile(const ValueGeneric* value, const char* fileName)
{
    if (fileName == nullptr || *fileName == '\0') {
        throw std::invalid_argument("fileName must be non-NULL and non-empty");
    }
    const std::string backup = std::string(fileName) + ".bak";
    const std::string fresh = std::string(fileName) + ".new";
    if (!writeNewFile(value, fileName, fresh)) {
        ::unlink(fresh.c_str());
        throw std::domain_error("value cannot be written as JSON");
    }
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
        toolPerrorExit("fileName backup delete", 2);
    }
    bool existed = true;
    if (::link(fileName, backup.c_str()) != 0) {
        if (errno != ENOENT) {
            toolPerrorExit("fileName move to backup", 2);
        }
        existed = false;
    }
    if (::rename(fresh.c_str(), fileName) != 0) {
        toolPerrorExit("fileNameNew move to active", 2);
    }
    syncDirectoryOf(fileName);
    return existed ? Vantor_util::file_cmp(backup.c_str(), fileName) : 1;
}

} // namespace Vantor_cfgmgr
