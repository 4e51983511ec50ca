#include "system_ops.h"

#include "realm_model.h"
#include "report.h"
#include "safe_files.h"

#include "tools_common/PropertyPath.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

namespace realmgen {

std::map<std::string, std::string> passwordChangeSet;

namespace {

constexpr const char* passwdFile = "/etc/passwd";
constexpr const char* groupFile = "/etc/group";
constexpr const char* shadowFile = "/etc/shadow";
constexpr const char* hashTempFile = "/etc/pwd_hash";

bool ok(int status) { return status == 0; }

bool run(std::initializer_list<std::string> args) { return ok(runProgram(args)); }

// Standard input of the child while it runs: a pipe already holding the
// whole text, so the child can read it without us writing concurrently.
class StdinFeed {
public:
    explicit StdinFeed(const std::string* text)
    {
        if (text == nullptr) {
            ok_ = true;
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0) {
            return;
        }
        Fd readEnd(fds[0]);
        Fd writeEnd(fds[1]);
        // Secrets are short; refusing what a pipe cannot hold keeps us from
        // blocking on a child that is not running yet.
        if (text->size() > 4096
            || ::write(writeEnd.get(), text->data(), text->size()) != static_cast<ssize_t>(text->size())) {
            return;
        }
        saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        if (::dup2(readEnd.get(), STDIN_FILENO) < 0) {
            return;
        }
        ok_ = true;
    }
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;
    ~StdinFeed()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        }
    }
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

bool hasNewline(const std::string& s) { return s.find('\n') != std::string::npos; }

// Looks a name up in an account file with the matching fgetXXent reader.
template <class Entry, class Next, class Name, class Id>
int idOf(const char* file, const std::string& name, Next next, Name nameOf, Id idOfEntry)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file, "re"), std::fclose);
    while (f) {
        const Entry* e = next(f.get());
        if (e == nullptr) {
            break;
        }
        if (name == nameOf(e)) {
            return static_cast<int>(idOfEntry(e));
        }
    }
    return -1;
}

int gidOfGroup(const std::string& name)
{
    return idOf<group>(groupFile, name, ::fgetgrent, [](const group* g) { return g->gr_name; },
                       [](const group* g) { return g->gr_gid; });
}

int uidOfUser(const std::string& name)
{
    return idOf<passwd>(passwdFile, name, ::fgetpwent, [](const passwd* p) { return p->pw_name; },
                        [](const passwd* p) { return p->pw_uid; });
}

// Who may be handed a directory: realmgen gives a user only a directory it
// has just made for him, or one he already owns, never one that belongs to
// the system (think of a home directory set to /etc) or to someone else.
enum class Takeover { created, ownedByUser, closedSsh };

bool mayTake(const struct stat& st, bool created, int ownerUid, bool closedSshToo)
{
    if (created || (ownerUid >= 0 && st.st_uid == static_cast<uid_t>(ownerUid))) {
        return true;
    }
    // The .ssh realmgen itself closed earlier: root's, mode 02700.
    return closedSshToo && st.st_uid == 0 && (st.st_mode & 07777) == 02700;
}

// Gives the opened directory dir (found at path) to uid:gid, and sets its
// mode unless mode is -1, all through the descriptor; refused with a
// message unless mayTake allows it.
bool takeDirectory(
    int dir, const std::string& path, bool created, int ownerUid, bool closedSshToo, int uid, int gid, int mode)
{
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || !mayTake(st, created, ownerUid, closedSshToo)) {
        err("*** Error refusing \"%s\": not a directory realmgen made or the user owns\n", path.c_str());
        return false;
    }
    if (::fchown(dir, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0
        || (mode >= 0 && ::fchmod(dir, static_cast<mode_t>(mode)) != 0)) {
        std::perror("chownfile");
        err("*** Error changing owner/group for \"%s\"!\n", path.c_str());
        return false;
    }
    return true;
}

// Opens (creating what is missing) the directory path; -1 after the
// messages of createDirPath.
int openOrCreateDir(const std::string& path, mode_t mode, bool& created)
{
    const int fd = openDirPath(path, true, mode, created);
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        err("*** Error refusing \"%s\": a link or not a directory on the way\n", path.c_str());
    } else if (fd < 0) {
        std::perror("creating directory");
        err("*** Error creating directory: \"%s\"!\n", path.c_str());
    }
    return fd;
}

// The account files (and the web digest file) are edited only under the
// system's account-file lock, which the account programs take too.
class AccountFileLock {
public:
    explicit AccountFileLock(const std::string& file)
    {
        if (file == passwdFile || file == groupFile || file == shadowFile) {
            held_ = ::lckpwdf() == 0;
            ok_ = held_;
        }
    }
    AccountFileLock(const AccountFileLock&) = delete;
    AccountFileLock& operator=(const AccountFileLock&) = delete;
    ~AccountFileLock()
    {
        if (held_) {
            ::ulckpwdf();
        }
    }
    bool ok() const { return ok_; }

private:
    bool held_ = false;
    bool ok_ = true;
};

// A hashing program run by the save utility, the password on standard
// input; nullopt when the call itself failed.
std::optional<std::string> hashWith(const std::vector<std::string>& program, const std::string& password)
{
    // A name of our own: a second run, or anyone else, never shares it.
    WorkFile work(hashTempFile);
    if (!work.ok()) {
        std::perror("removing password hash temp file");
        return std::nullopt;
    }
    std::vector<std::string> args { saveUtility(), work.path() };
    args.insert(args.end(), program.begin(), program.end());
    const std::string input = password + "\n";
    if (!ok(runProgram(args, {}, &input))) {
        return std::nullopt;
    }
    std::string text;
    bool missing = false;
    if (!readWholeFile(work.path(), text, missing) || missing) {
        return std::nullopt;
    }
    return text.substr(0, text.find('\n'));
}

} // namespace

bool busyBoxMode() { return ::access("/usr/sbin/usermod", F_OK) != 0; }

std::string userPropertyPath(const std::string& realm, const std::string& user)
{
    Vantor_cfgmgr::PropertyPath path;
    path.AddComponent(settings.subsystemName);
    path.AddComponent(realm);
    path.AddComponent("users");
    path.AddComponent(user);
    return path.ToString();
}

int runProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
               const std::string* input, FILE* output)
{
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // A fixed, minimal environment: nothing the caller of realmgen set
    // (a library path, an awk or locale setting, a REALMGEN_ variable of
    // our own) reaches a program that runs as root.
    static std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static std::string lang = "LANG=C";
    std::vector<char*> envp { path.data(), lang.data() };
    for (const auto& e : extraEnv) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    StdinFeed feed(input);
    if (!feed.ok()) {
        return -1;
    }
    std::fflush(Vantor_cfgmgr::ErrorStream());
    return Vantor_util::call_executable(argv.data(), envp.data(), true, nullptr,
                                        output != nullptr ? output : Vantor_cfgmgr::OutputStream(), nullptr);
}

const char* requireUtility(const char* const* candidates, const char* name)
{
    const char* found = Vantor_util__access_list(candidates, X_OK);
    if (found == nullptr) {
        std::fprintf(stderr, "Cannot find the %s utility!\n", name);
        std::exit(254);
    }
    return found;
}

const char* saveUtility()
{
    static const char* const candidates[] = {"/bin/vsaveout", "/usr/local/bin/vsaveout", nullptr};
    return requireUtility(candidates, "vsaveout");
}

bool updateSystemFileField(const std::string& file, const std::string& key, int field, const std::string& value,
                           const std::string* key2)
{
    // The values reach awk through its environment, so no user text ever
    // becomes program text; "" forces string comparison ("01" is not "1").
    std::string program = "BEGIN {FS=OFS=\":\"} $1\"\"==ENVIRON[\"REALMGEN_KEY\"]";
    if (key2 != nullptr) {
        program += " && $2\"\"==ENVIRON[\"REALMGEN_KEY2\"]";
    }
    program += " {$" + std::to_string(field) + "=ENVIRON[\"REALMGEN_VALUE\"]} {print $0}";
    // A line break would split the line in two, a colon in the value would
    // shift every later field.
    if (hasNewline(key) || hasNewline(value) || value.find(':') != std::string::npos ||
        (key2 != nullptr && hasNewline(*key2))) {
        failed("*** Error updating %s field \"%s\"!\n", key.c_str(), key.c_str());
        return false;
    }
    const char* save = saveUtility();
    AccountFileLock lock(file);
    if (!lock.ok()) {
        std::perror("locking account files");
        failed("*** Error making call to update \"%s\"!\n", key.c_str());
        return false;
    }
    std::string before;
    bool missing = false;
    struct stat old { };
    if (!readWholeFile(file, before, missing) || (!missing && ::stat(file.c_str(), &old) != 0)) {
        std::perror("reading file");
        failed("*** Error making call to update \"%s\"!\n", key.c_str());
        return false;
    }
    // A work file of our own beside the file: neither a second run nor the
    // set-uid passwd can meet it, and a link in its place is never followed.
    WorkFile work(file);
    if (!work.ok()) {
        std::perror("removing temporary file");
        failed("*** Error removing temporary file \"%s\"", file.c_str());
        return false;
    }
    std::vector<std::string> env{"REALMGEN_KEY=" + key, "REALMGEN_VALUE=" + value};
    if (key2 != nullptr) {
        env.push_back("REALMGEN_KEY2=" + *key2);
    }
    const int status = runProgram({ save, work.path(), "/usr/bin/awk", program, file }, env);
    if (status != 0) {
        failed("*** Error making call to update \"%s\"!\n", key.c_str());
        return false;
    }
    // What awk left must be the whole file: a full disk or a killed awk
    // leaves it short, and a short /etc/shadow locks everyone out.
    std::string after;
    bool workMissing = false;
    struct stat workStat { };
    if (::fstat(work.fd(), &workStat) != 0 || workStat.st_nlink == 0 || !readWholeFile(work.path(), after, workMissing)
        || workMissing || after.empty() || after.back() != '\n' || countLines(after) != countLines(before)) {
        failed("*** Error updating %s field \"%s\"!\n", key.c_str(), key.c_str());
        return false;
    }
    const std::string backup = file + ".bak";
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
        std::perror("removing old backup file");
        failed("*** Error removing old backup file \"%s\"", backup.c_str());
        return false;
    }
    // A hard link keeps the old content as the backup while the file itself
    // is replaced in one step, so there is no moment without the file.
    if (::link(file.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
        std::perror("backing up file");
        failed("*** Error backing up file \"%s\"\n", file.c_str());
        return false;
    }
    // The new file takes over the old one's owner and mode: /etc/shadow
    // must not become readable by everyone.
    if (!work.install(missing ? nullptr : &old, 0, 0, 0600)) {
        std::perror("updating file");
        failed("*** Error updating file \"%s\"\n", file.c_str());
        return false;
    }
    ::sync();
    if (settings.verbose > 0) {
        out("The file \"%s\" was updated.\n", file.c_str());
    }
    return true;
}

bool addSystemGroup(const std::string& name, int gid)
{
    // Without a configured GID the system picks one.
    const bool done = gid >= 0 ? run({"/usr/sbin/addgroup", busyBoxMode() ? "-g" : "--gid",
                                      std::to_string(static_cast<unsigned>(gid)), name})
                               : run({"/usr/sbin/addgroup", name});
    if (!done) {
        failed("*** Error creating group: \"%s\"!\n", name.c_str());
        return false;
    }
    return true;
}

bool deleteSystemGroup(const std::string& name)
{
    if (!run({"/usr/sbin/delgroup", name})) {
        failed("*** Error deleting group: \"%s\"!\n", name.c_str());
        return false;
    }
    return true;
}

bool deleteSystemUser(const std::string& name, bool removeHome)
{
    const bool done = removeHome ? run({"/usr/sbin/deluser", "--remove-home", name}) : run({"/usr/sbin/deluser", name});
    if (!done) {
        failed("*** Error deleting account for user \"%s\"!\n", name.c_str());
    }
    return done;
}

bool lockSystemUserPassword(const std::string& name)
{
    if (!run({"/usr/sbin/passwd", "-l", name})) {
        failed("*** Error Locking account for user \"%s\"!\n", name.c_str());
        return false;
    }
    return true;
}

bool unlockSystemUserPassword(const std::string& name)
{
    if (!run({"/usr/sbin/passwd", "-u", name})) {
        failed("*** Error unlocking account for user \"%s\"!\n", name.c_str());
        return false;
    }
    return true;
}

bool addUserToSystemGroup(const std::string& user, const std::string& group)
{
    if (!run({busyBoxMode() ? "/usr/sbin/addgroup" : "/usr/sbin/adduser", user, group})) {
        failed("*** Error adding user %s to group \"%s\"!\n", user.c_str(), group.c_str());
        return false;
    }
    return true;
}

bool deleteUserFromSystemGroup(const std::string& user, const std::string& group)
{
    if (!run({busyBoxMode() ? "/usr/sbin/delgroup" : "/usr/sbin/deluser", user, group})) {
        failed("*** Error deleting user %s from group \"%s\"!\n", user.c_str(), group.c_str());
        return false;
    }
    return true;
}

bool createDirPath(const std::string& dir, const char* mode)
{
    bool created = false;
    const Fd fd(openOrCreateDir(dir, static_cast<mode_t>(std::strtoul(mode, nullptr, 8)), created));
    return fd.get() >= 0;
}

bool changeCliUserShell(const std::string& user, const std::string& shell)
{
    const bool done = busyBoxMode() ? updateSystemFileField(passwdFile, user, 7, shell)
                                    : run({"/usr/sbin/usermod", "-s", shell, user});
    if (!done) {
        failed("*** Error updating shell for user \"%s\"!\n", user.c_str());
    }
    return done;
}

bool changeCliUserHomeDir(const std::string& user, const std::string& primaryGroup, const std::string& dir)
{
    bool created = false;
    const Fd home(openOrCreateDir(dir, 0750, created));
    if (home.get() < 0) {
        failed("*** Error creating home directory \"%s\" for user \"%s\"!\n", dir.c_str(), user.c_str());
        return false;
    }
    const int gid = gidOfGroup(primaryGroup);
    if (gid < 0) {
        failed("*** Error failed to get group ID for group \"%s\"!\n", primaryGroup.c_str());
        return false;
    }
    const int uid = uidOfUser(user);
    if (uid < 0 || !takeDirectory(home.get(), dir, created, uid, false, uid, gid, -1)) {
        failed("*** Error setting ownership of home directory \"%s\" for user \"%s\"!\n", dir.c_str(), user.c_str());
        return false;
    }
    const bool done = busyBoxMode() ? updateSystemFileField(passwdFile, user, 6, dir)
                                    : run({"/usr/sbin/usermod", "-d", dir, user});
    if (!done) {
        failed("*** Error updating home directory for user \"%s\"!\n", user.c_str());
    }
    return done;
}

bool changeCliUserPrimaryGroup(const std::string& user, const std::string& group)
{
    bool done = false;
    if (busyBoxMode()) {
        // The passwd file holds the group's number, not its name.
        const int gid = gidOfGroup(group);
        done = gid >= 0 && updateSystemFileField(passwdFile, user, 4, std::to_string(gid));
    } else {
        done = run({"/usr/sbin/usermod", "-g", group, user});
    }
    if (!done) {
        failed("*** Error updating primary group for user \"%s\"!\n", user.c_str());
    }
    return done;
}

bool changeCliUserComment(const std::string& user, const std::string& text)
{
    const bool done = busyBoxMode() ? updateSystemFileField(passwdFile, user, 5, text)
                                    : run({"/usr/sbin/usermod", "-c", text, user});
    if (!done) {
        failed("*** Error updating comment field for user \"%s\"!\n", user.c_str());
    }
    return done;
}

bool renameSystemGroup(const std::string& oldName, const std::string& newName)
{
    if (!updateSystemFileField(groupFile, oldName, 1, newName)) {
        failed("*** Error renaming group \"%s\" to \"%s\"!\n", oldName.c_str(), newName.c_str());
        return false;
    }
    return true;
}

bool addSystemUser(const std::string& realm, const std::string& user, const std::string& home,
                   const std::string& shell, int uid, const std::string& primaryGroup, const std::string& comment,
                   const std::string& password, bool createHome)
{
    // Without a configured UID the system picks one.
    const std::string id = uid >= 0 ? std::to_string(static_cast<unsigned>(uid)) : std::string();
    std::vector<std::string> args{"/usr/sbin/adduser"};
    if (busyBoxMode()) {
        if (createHome) {
            args.insert(args.end(), {"-h", home});
        } else {
            args.emplace_back("-H");
        }
        args.insert(args.end(), {"-s", shell, "-g", comment});
        if (!id.empty()) {
            args.insert(args.end(), {"-u", id});
        }
        args.insert(args.end(), {"-G", primaryGroup, "-D", user});
    } else {
        if (createHome) {
            args.insert(args.end(), {"--home", home});
        } else {
            args.emplace_back("--no-create-home");
        }
        args.insert(args.end(), {"--shell", shell});
        if (!id.empty()) {
            args.insert(args.end(), {"--uid", id});
        }
        args.insert(args.end(), {"--ingroup", primaryGroup, "--gecos", comment, "--disabled-password", user});
    }
    if (!ok(runProgram(args))) {
        failed("*** Error creating account for user \"%s\"!\n", user.c_str());
        return false;
    }
    if (password.empty()) {
        return true; // the caller applies the default hash, if any
    }
    if (!changeCliUserPassword(realm, user, password)) {
        failed("*** Error setting new user password for user \"%s\"!\n", user.c_str());
        deleteSystemUser(user, createHome);
        return false;
    }
    return true;
}

bool setUserSshEnable(bool allow, int uid, int gid, const std::string& home)
{
    const std::string dir = home + "/.ssh";
    if (allow) {
        bool created = false;
        const Fd ssh(openDirPath(dir, false, 0, created));
        // Nothing there: nothing to open up.
        if (ssh.get() < 0 && errno == ENOENT) {
            return true;
        }
        if (ssh.get() < 0) {
            err("*** Error refusing \"%s\": a link or not a directory on the way\n", dir.c_str());
        }
        if (!takeDirectory(ssh.get(), dir, false, uid, true, uid, gid, -1)) {
            failed("*** Error enabling SSH directory: \"%s\"!\n", dir.c_str());
            return false;
        }
        return true;
    }
    // A root-owned, closed .ssh keeps the user from installing keys.
    bool created = false;
    const Fd ssh(openOrCreateDir(dir, 0750, created));
    if (ssh.get() < 0 || !takeDirectory(ssh.get(), dir, created, uid, true, 0, 0, 02700)) {
        failed("*** Error disabling SSH directory: \"%s\"!\n", dir.c_str());
        return false;
    }
    return true;
}

bool changeCliUserPassword(const std::string& realm, const std::string& user, const std::string& password)
{
    if (hasNewline(password)) {
        failed("*** Error generating cli password for user %s!\n", user.c_str());
        return false;
    }
    const std::vector<std::string> mkpasswd =
        busyBoxMode() ? std::vector<std::string>{"/usr/bin/mkpasswd", "-msha512"}
                      : std::vector<std::string>{"/usr/bin/mkpasswd", "-msha-512", "--stdin"};
    const auto made = hashWith(mkpasswd, password);
    if (!made) {
        failed("*** Error making call to generate cli password for user \"%s\"!\n", user.c_str());
        return false;
    }
    const std::string& hash = *made;
    if (hash.empty()) {
        failed("*** Error generating cli password for user %s!\n", user.c_str());
        return false;
    }
    if (!updateSystemFileField(shadowFile, user, 2, hash)) {
        failed("*** Error updating cli password for user \"%s\"!\n", user.c_str());
        return false;
    }
    passwordChangeSet[userPropertyPath(realm, user)] = password;
    return true;
}

std::string generateWebUserPassword(const std::string& user, const std::string& password)
{
    if (hasNewline(password)) {
        failed("*** Error generating password for user %s!\n", user.c_str());
        return {};
    }
    const auto made = hashWith({"/usr/bin/htpasswd", "-mni", user}, password);
    if (!made) {
        failed("*** Error making call to generate password for user \"%s\"!\n", user.c_str());
        return {};
    }
    if (made->empty()) {
        failed("*** Error generating password for user %s!\n", user.c_str());
    }
    return *made;
}

} // namespace realmgen
