// Accounts of the CLI realm. Each user is checked once without changing
// anything and only then changed, so a refused user leaves no half-made
// account behind.
#include "processing.h"
#include "report.h"
#include "system_ops.h"
#include "system_views.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace realmgen {

namespace {

// Text that would break a line of /etc/passwd: the separator or a line end.
const char* badCharIn(const std::string& s)
{
    // Returns the printable name of the first bad character for the error text, with the line end
    // shown as \n, or null when there is none.
    if (s.find(':') != std::string::npos) {
        return ":";
    }
    if (s.find('\n') != std::string::npos) {
        return "\\n";
    }
    return nullptr;
}

bool checkTexts(const std::string& name, const UserDataConfig& c)
{
    // Each field is checked and reported on its own, so one run lists every problem of the user.
    bool ok = true;
    // A name with a bad character gets only that message; otherwise an empty name or a leading
    // minus is refused under the minus message.
    if (const char* bad = badCharIn(name)) {
        err("*** Error the user name \"%s\" contains \"%s\"!\n", name.c_str(), bad);
        ok = false;
    } else if (name.empty() || name[0] == '-') {
        // A leading "-" would be read as an option by the account programs.
        err("*** Error the user name \"%s\" contains \"%s\"!\n", name.c_str(), "-");
        ok = false;
    }
    if (const char* bad = badCharIn(c.homeDirectory)) {
        err("*** Error the home directory \"%s\" requested for user \"%s\" contains \"%s\"!\n",
            c.homeDirectory.c_str(), name.c_str(), bad);
        ok = false;
    }
    if (const char* bad = badCharIn(c.loginShell)) {
        err("*** Error the login shell \"%s\" requested for user \"%s\" contains \"%s\"!\n", c.loginShell.c_str(),
            name.c_str(), bad);
        ok = false;
    }
    if (const char* bad = badCharIn(c.comment)) {
        err("*** Error the comment field \"%s\" requested for user \"%s\" contains \"%s\"!\n", c.comment.c_str(),
            name.c_str(), bad);
        ok = false;
    }
    return ok;
}

bool checkShell(const std::string& name, const std::string& shell)
{
    struct stat st {};
    // Existence is tested first so that a missing shell gets its own message; stat then reads the
    // mode.
    if (::access(shell.c_str(), F_OK) != 0) {
        err("*** Error the shell \"%s\" requested for user \"%s\" does not exist!\n", shell.c_str(), name.c_str());
        return false;
    }
    if (::stat(shell.c_str(), &st) != 0) {
        std::perror("stat file");
        err("*** Error reading file status for \"%s\"!\n", shell.c_str());
        return false;
    }
    // Both the other-read and other-execute bits must be set: mode 0755 passes, while 0750 or 0711
    // fails.
    if ((st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) {
        err("*** Error the shell \"%s\" requested for user \"%s\" is not executable!\n", shell.c_str(),
            name.c_str());
        return false;
    }
    return true;
}

bool checkGroups(const RealmData& realm, const std::string& name, const UserDataConfig& c)
{
    bool ok = true;
    if (realm.sysGroups.count(c.primaryGroup) == 0) {
        err("*** Error the primary group \"%s\" requested for user \"%s\" does not exist!\n", c.primaryGroup.c_str(),
            name.c_str());
        ok = false;
    }
    for (const auto& [group, member] : c.memberOf) {
        // Entries set to false are not checked, since leaving a group that does not exist needs
        // nothing.
        if (member && realm.sysGroups.count(group) == 0) {
            err("*** Error the group \"%s\" requested for user \"%s\" does not exist!\n", group.c_str(), name.c_str());
            ok = false;
        }
    }
    return ok;
}

bool checkNewUser(const RealmData& realm, const std::string& name, const UserDataConfig& c)
{
    bool ok = checkTexts(name, c);
    for (const auto& [other, sys] : realm.sysUsers) {
        // A negative uidNumber asks for no particular ID and cannot clash.
        if (c.uidNumber >= 0 && sys.uidNumber == c.uidNumber) {
            err("*** Error the new user \"%s\" has the same user ID \"%d\" as the existing user \"%s\"!\n",
                name.c_str(), c.uidNumber, other.c_str());
            ok = false;
        }
    }
    // The check stands before && ok so that it runs, and reports, even after earlier failures.
    ok = checkShell(name, c.loginShell) && ok;
    return checkGroups(realm, name, c) && ok;
}

bool isMember(const RealmData& realm, const std::string& user, const std::string& group)
{
    // Membership is read from the group's member list as last reread, not from the user's primary
    // group.
    const auto g = realm.sysGroups.find(group);
    if (g == realm.sysGroups.end()) {
        return false;
    }
    for (const auto& m : g->second.members) {
        if (m == user) {
            return true;
        }
    }
    return false;
}

bool applyMemberships(const RealmData& realm, const std::string& name, const UserDataConfig& c)
{
    bool ok = true;
    // Groups missing from memberOf are left as they are. True adds and false removes, each only
    // when the current state differs. The state comes from realm.sysGroups, so callers reread the
    // accounts first.
    for (const auto& [group, member] : c.memberOf) {
        const bool now = isMember(realm, name, group);
        if (member && !now && !addUserToSystemGroup(name, group)) {
            err("*** Error adding user \"%s\" to group \"%s\"!\n", name.c_str(), group.c_str());
            ok = false;
        } else if (!member && now && !deleteUserFromSystemGroup(name, group)) {
            err("*** Error removing user \"%s\" from group \"%s\"!\n", name.c_str(), group.c_str());
            ok = false;
        }
    }
    return ok;
}

bool applySsh(const RealmData& realm, const std::string& name, const UserDataConfig& c)
{
    // SSH setup needs the account's UID and home and the primary group's GID. When any of these is
    // unknown there is nothing to configure, and this counts as success.
    const auto sys = realm.sysUsers.find(name);
    const auto group = realm.sysGroups.find(c.primaryGroup);
    // A missing "allowSSH" is false: SSH is closed unless it is allowed.
    if (sys == realm.sysUsers.end() || group == realm.sysGroups.end() || sys->second.homeDirectory.empty()) {
        return true;
    }
    if (!setUserSshEnable(c.allowSSH, sys->second.uidNumber, group->second.gidNumber, sys->second.homeDirectory)) {
        err("*** Error configuring SSH support for user \"%s\"!\n", name.c_str());
        return false;
    }
    return true;
}

// The realm's default hash replaces the account's password when it differs.
void restoreDefaultPassword(const RealmData& realm, const std::string& name, const UserDataConfig& c)
{
    // The default hash is keyed by the realm's name.
    const auto hash = c.userPasswordHash.find(realm.name);
    if (hash == c.userPasswordHash.end()) {
        err("*** Error default password hash not available for cli user \"%s\"!\n", name.c_str());
        return;
    }
    // A shadow password field is a crypt hash ("$..."), or locked ("!...")
    // or disabled ("*..."); anything else, and an empty field above all,
    // would let anyone log in as the user without a password.
    const std::string& wanted = hash->second;
    if (wanted.empty() || (wanted[0] != '$' && wanted[0] != '!' && wanted[0] != '*')) {
        failed("*** Error the default password hash of cli user \"%s\" is not a password hash!\n", name.c_str());
        return;
    }
    const auto sys = realm.sysUsers.find(name);
    // A leading ! marks a locked password, so it is dropped before comparing: a current !$6$x
    // equals a wanted $6$x, and nothing is written.
    std::string current = sys != realm.sysUsers.end() ? sys->second.password : std::string();
    if (!current.empty() && current[0] == '!') {
        current.erase(0, 1);
    }
    if (current == hash->second) {
        return;
    }
    // Field 2 of a shadow line, counting from 1, is the password field.
    if (!updateSystemFileField("/etc/shadow", name, 2, hash->second)) {
        err("*** Error setting password to default for cli user \"%s\"!\n", name.c_str());
        return;
    }
    if (settings.verbose > 0) {
        out("Password restored to default for cli user \"%s\"\n", name.c_str());
    }
}

void applyLock(const RealmData& realm, const std::string& name, const UserDataConfig& c)
{
    const auto sys = realm.sysUsers.find(name);
    if (sys == realm.sysUsers.end()) {
        return;
    }
    // Locking and unlocking happen only when the configured and current states differ, so a rerun
    // changes nothing.
    if (c.status == usLocked && !sys->second.locked) {
        if (!lockSystemUserPassword(name)) {
            err("*** Error locking password for user \"%s\"!\n", name.c_str());
        }
    } else if (c.status != usLocked && sys->second.locked && sys->second.password != "!") {
        // A bare "!" is an account that never had a password: there is
        // nothing to unlock, and passwd refuses to make it password-less.
        if (!unlockSystemUserPassword(name)) {
            err("*** Error unlocking password for user \"%s\"!\n", name.c_str());
        }
    }
}

void addUser(RealmData& realm, const std::string& name, const UserDataConfig& c)
{
    if (!checkNewUser(realm, name, c)) {
        err("*** Error adding user \"%s\"!\n", name.c_str());
        return;
    }
    if (!addSystemUser(realm.name, name, c.homeDirectory, c.loginShell, c.uidNumber, c.primaryGroup, c.comment,
                       c.userPassword, c.homeDirectoryGiven)) {
        err("*** Error adding user \"%s\"!\n", name.c_str());
        // Rereading even after a failure picks up whatever part of the account the command did
        // create.
        rereadSystemAccounts(realm);
        return;
    }
    rereadSystemAccounts(realm);
    // The default hash is applied only when no explicit password is configured and the
    // configuration asks for the default.
    if (c.userPassword.empty() && c.userPasswordIsDefault) {
        restoreDefaultPassword(realm, name, c);
    }
    // Memberships and SSH work from the reread state, which now holds the new account.
    applyMemberships(realm, name, c);
    applySsh(realm, name, c);
    rereadSystemAccounts(realm);
    // Locking comes after the password has been set, so the lock applies to the final password.
    if (c.status == usLocked && !lockSystemUserPassword(name)) {
        err("*** Error locking password for user \"%s\"!\n", name.c_str());
    }
    rereadSystemAccounts(realm);
    if (settings.verbose > 0) {
        out("*** The user \"%s\" has been added.\n", name.c_str());
    }
}

bool checkUpdate(const RealmData& realm, const std::string& name, const UserDataConfig& c, const UserDataSys& sys)
{
    bool ok = checkTexts(name, c);
    // The UID of an existing account cannot change; a differing requested UID refuses the whole
    // update.
    if (c.uidNumber >= 0 && c.uidNumber != sys.uidNumber) {
        err("*** Error updating user \"%s\" with ID \"%d\" exists on the system with a different User ID \"%d\"!\n",
            name.c_str(), c.uidNumber, sys.uidNumber);
        ok = false;
    }
    // The shell is checked only when it is given and different, so an account keeps a present
    // shell that would now fail the check.
    if (c.loginShellGiven && c.loginShell != sys.loginShell) {
        ok = checkShell(name, c.loginShell) && ok;
    }
    return checkGroups(realm, name, c) && ok;
}

void updateUser(RealmData& realm, const std::string& name, const UserDataConfig& c)
{
    // This is a copy: the comparisons below need the state before any change, while rereads
    // replace realm.sysUsers. at() throws if the user is missing, which processCliUsers rules out
    // by checking presence first.
    const UserDataSys sys = realm.sysUsers.at(name);
    if (!checkUpdate(realm, name, c, sys)) {
        err("*** Error updating user \"%s\"!\n", name.c_str());
        return;
    }
    // Each field is changed separately and only when it differs; a failed change is reported and
    // the remaining changes still run.
    if (c.loginShellGiven && c.loginShell != sys.loginShell && !changeCliUserShell(name, c.loginShell)) {
        err("*** Error changing shell for user \"%s\" to \"%s\"!\n", name.c_str(), c.loginShell.c_str());
    }
    if (c.homeDirectoryGiven && c.homeDirectory != sys.homeDirectory &&
        !changeCliUserHomeDir(name, c.primaryGroup, c.homeDirectory)) {
        err("*** Error changing home directory for user \"%s\" to \"%s\"!\n", name.c_str(), c.homeDirectory.c_str());
    }
    if (c.comment != sys.comment && !changeCliUserComment(name, c.comment)) {
        err("*** Error changing comment field for user \"%s\" to \"%s\"!\n", name.c_str(), c.comment.c_str());
    }
    if (c.primaryGroup != sys.primaryGroup) {
        changeCliUserPrimaryGroup(name, c.primaryGroup);
    }
    rereadSystemAccounts(realm);
    applyMemberships(realm, name, c);
    applySsh(realm, name, c);
    // An explicit password takes precedence over the default hash.
    if (!c.userPassword.empty()) {
        if (!changeCliUserPassword(realm.name, name, c.userPassword)) {
            err("*** Error changing password for user \"%s\"!\n", name.c_str());
        }
    } else if (c.userPasswordIsDefault) {
        restoreDefaultPassword(realm, name, c);
    }
    rereadSystemAccounts(realm);
    // Lock state is settled last, against the accounts as reread after the password step.
    applyLock(realm, name, c);
    rereadSystemAccounts(realm);
}

} // namespace

void processCliUsers(RealmData& realm)
{
    for (const auto& [name, configured] : realm.users) {
        // Remote users are reported and never given a local account.
        if (configured.status == usRemote) {
            out("*** Error the user \"%s\" is a remote user!\n", name.c_str());
            continue;
        }
        UserDataConfig c;
        // A user whose configuration cannot be combined is skipped without any change.
        if (!combineUserConfig(name, c, realm)) {
            continue;
        }
        const bool present = realm.sysUsers.count(name) != 0;
        if (c.status == usDeleted) {
            // The home directory stays: it may hold the user's data.
            if (present && deleteSystemUser(name, false)) {
                out("*** The user \"%s\" has been deleted.\n", name.c_str());
            }
            // Rereading after a delete keeps sysUsers current for the users that follow; for
            // example, a new user may then reuse the deleted UID without a clash.
            rereadSystemAccounts(realm);
            continue;
        }
        if (present) {
            updateUser(realm, name, c);
        } else {
            addUser(realm, name, c);
        }
    }
}

void processCliConfig(RealmData& realm)
{
    // Groups are processed before users so that primary and member groups configured in the same
    // run exist when users are checked, and the reread makes them visible.
    checkRoleGroupNames(realm);
    processGroups(realm);
    rereadSystemAccounts(realm);
    processCliUsers(realm);
    rereadSystemAccounts(realm);
}

} // namespace realmgen
