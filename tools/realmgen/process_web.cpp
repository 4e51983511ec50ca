// Web realms: the digest and htpasswd files follow the configured web users
// and the CLI users that belong to a group named after a web realm.
#include "processing.h"
#include "report.h"
#include "system_ops.h"
#include "system_views.h"
#include "web_files.h"

#include <set>

namespace realmgen {

namespace {

// Keys of the digest lines some realm still claims, written as user, colon, realm.
// processWebConfig and processCliWebConfig fill it, and removeStaleWebLines deletes every digest
// line whose key is absent, so that call must come after all realms were processed. Nothing in
// this file clears it.
std::set<std::string> keepDigest; // "user:realm"
// Users whose htpasswd line is claimed. The htpasswd file carries no realm, so one realm claiming
// a user keeps that user's line for all realms.
std::set<std::string> keepPwd;    // user

const std::string& digestFile() { return settings.webPasswordDigestFile; }
const std::string& pwdFile() { return settings.webPasswordFile; }

// Installs the user's default hashes; false when either is missing or
// cannot be stored.
bool defaultWebPassword(const std::string& user, const std::string& realm, const UserDataConfig& c, bool locked)
{
    // A missing digest hash sets ok to false, but the htpasswd entry is still tried, so both
    // messages can show in one run.
    bool ok = true;
    // The digest default is stored under the realm's own name and the htpasswd default under
    // HTPASSWD_DEFAULT_KEY, so one user may carry a different digest default per realm.
    const auto digest = c.userPasswordHash.find(realm);
    const auto htpwd = c.userPasswordHash.find(HTPASSWD_DEFAULT_KEY);
    if (digest == c.userPasswordHash.end()) {
        err("*** Error default password hash not available for user \"%s\" in Web realm \"%s\"!\n", user.c_str(),
            realm.c_str());
        ok = false;
    } else {
        const auto have = webViews.digestUsers.find(user + ":" + realm);
        const bool missing = have == webViews.digestUsers.end();
        std::string current = missing ? std::string() : have->second.hash;
        // A leading '!' marks a locked line and is dropped, so locking alone does not count as a
        // changed password. For example, a stored "!h" against default "h" writes nothing and
        // leaves the lock state to applyWebLock.
        if (!current.empty() && current[0] == '!') {
            current.erase(0, 1);
        }
        if (missing || current != digest->second) {
            if (setWebUserHash(digestFile(), user, &realm, digest->second, locked)) {
                out(missing ? "Default password created for user \"%s\" in web realm \"%s\"\n"
                            : "Password restored to default for user \"%s\" in web realm \"%s\"\n",
                    user.c_str(), realm.c_str());
            } else {
                failed(missing ? "*** Error creating default password hash entry for user \"%s\" in web realm \"%s\"!\n"
                               : "*** Error setting web password to default for user \"%s\" in web realm \"%s\"!\n",
                    user.c_str(), realm.c_str());
                ok = false;
            }
        }
    }
    if (htpwd == c.userPasswordHash.end()) {
        err("*** Error default htpassword hash not available for user \"%s\" in Web realm \"%s\"!\n", user.c_str(),
            realm.c_str());
        return false;
    }
    const auto have = webViews.pwdUsers.find(user);
    const bool missing = have == webViews.pwdUsers.end();
    // Both hashes go through lockedPwdHash with false, so they are compared in the same lock form
    // and a lock marker alone triggers no rewrite.
    const std::string current = missing ? std::string() : lockedPwdHash(have->second.userPassword, false);
    if (missing || current != lockedPwdHash(htpwd->second, false)) {
        if (setWebUserHash(pwdFile(), user, nullptr, htpwd->second, locked)) {
            out(missing ? "Default htpassword created for user \"%s\" in web realm \"%s\"\n"
                        : "Htpassword restored to default for user \"%s\" in web realm \"%s\"\n",
                user.c_str(), realm.c_str());
        } else {
            failed(missing ? "*** Error creating default htpassword entry for user \"%s\" in web realm \"%s\"!\n"
                           : "*** Error setting web htpassword to default for user \"%s\" in web realm \"%s\"!\n",
                user.c_str(), realm.c_str());
            ok = false;
        }
    }
    // The files may have been rewritten above, so the views are re-read before the caller looks up
    // this user's lines again.
    readWebFiles();
    return ok;
}

// Locks or unlocks both entries of the user to match `locked`.
void applyWebLock(const std::string& user, const std::string& realm, bool locked)
{
    const auto digest = webViews.digestUsers.find(user + ":" + realm);
    // Only a line that exists and whose lock state differs is touched; a missing line is left to
    // the caller's own checks.
    if (digest != webViews.digestUsers.end() && digest->second.locked != locked &&
        !lockWebUserPasswordDigest(digestFile(), user, &realm, locked)) {
        err(locked ? "*** Error locking password for for user \"%s\" in Web realm \"%s\" !\n"
                   : "*** Error unlocking password for for user \"%s\" in Web realm \"%s\"!\n",
            user.c_str(), realm.c_str());
    }
    const auto pwd = webViews.pwdUsers.find(user);
    if (pwd != webViews.pwdUsers.end() && pwd->second.locked != locked &&
        !lockWebUserPasswordDigest(pwdFile(), user, nullptr, locked)) {
        err(locked ? "*** Error locking htpassword for for user \"%s\" in Web realm \"%s\" !\n"
                   : "*** Error unlocking htpassword for for user \"%s\" in Web realm \"%s\" !\n",
            user.c_str(), realm.c_str());
    }
}

// Steps shared by web users and CLI users in web realms.
void reconcileWebUser(const std::string& user, const std::string& realm, const UserDataConfig* c, bool locked,
                      const std::string& changeEntry, bool cliUser)
{
    // The lines are claimed before any step that can fail, so an error while setting a password
    // never makes removeStaleWebLines delete them.
    keepDigest.insert(user + ":" + realm);
    keepPwd.insert(user);
    // A clear-text password wins over defaults and existing hashes. Both files are rewritten with
    // the given lock state, which is why this path returns before applyWebLock.
    if (c != nullptr && !c->userPassword.empty()) {
        if (setWebUserPassword(digestFile(), user, &realm, c->userPassword, locked)) {
            // The change is recorded, keyed by changeEntry, only when the digest write succeeded;
            // a failed htpasswd write does not undo it.
            passwordChangeSet[changeEntry] = c->userPassword;
        } else {
            err(cliUser ? "*** Error setting password digest for for user \"%s\" in Web realm \"%s\" !\n"
                        : "*** Error setting password for for user \"%s\" in Web realm \"%s\" !\n",
                user.c_str(), realm.c_str());
        }
        if (!setWebUserPassword(pwdFile(), user, nullptr, c->userPassword, locked)) {
            err("*** Error setting password for for user \"%s\"!\n", user.c_str());
        }
        readWebFiles();
        return;
    }
    // When the default cannot be installed, the lock step is skipped; defaultWebPassword has
    // already printed the reason.
    if (c != nullptr && c->userPasswordIsDefault && !defaultWebPassword(user, realm, *c, locked)) {
        return;
    }
    // With neither a clear-text nor a default password, an existing digest line is required.
    // Without one, only the message is given.
    if (webViews.digestUsers.count(user + ":" + realm) == 0) {
        if (cliUser) {
            err("*** Error password not available for Web realm \"%s\" for user \"%s\" !\n", realm.c_str(),
                user.c_str());
        } else {
            err("*** Error password not available for user \"%s\" in Web realm \"%s\"!\n", user.c_str(),
                realm.c_str());
        }
        return;
    }
    // Reached only with an existing digest line, possibly one just written as a default, whose
    // lock state is then brought in line with locked.
    applyWebLock(user, realm, locked);
    readWebFiles();
}

bool isGroupMember(const RealmData& cli, const UserDataSys& user, const GroupDataSys& group)
{
    // A user belongs to the group either through its primary group ID or by name in the group's
    // member list.
    if (user.primaryGroupId == group.gidNumber) {
        return true;
    }
    for (const auto& m : group.members) {
        if (m == user.name) {
            return true;
        }
    }
    (void)cli;
    return false;
}

} // namespace

void processWebConfig(const RealmData& webRealm, const RealmData* cliRealm)
{
    const std::string& r = webRealm.name;
    for (const auto& [user, c] : webRealm.users) {
        // A name that is also configured in the CLI realm is skipped here, and this realm does not
        // claim its lines.
        if (cliRealm != nullptr && cliRealm->users.count(user) != 0) {
            err("*** Error the user \"%s\" in Web realm \"%s\" is already defined as a cli user!\n", user.c_str(),
                r.c_str());
            continue;
        }
        // A deleted user loses its digest line for this realm. Its htpasswd line is not claimed,
        // so removeStaleWebLines drops it unless another realm claims the user or a load failure
        // covers it.
        if (c.status == usDeleted) {
            if (webViews.digestUsers.count(user + ":" + r) != 0 &&
                !deleteWebUserPasswordDigest(digestFile(), user, &r)) {
                err("*** Error removing user \"%s\" from Web realm \"%s\"!\n", user.c_str(), r.c_str());
            }
            readWebFiles();
            continue;
        }
        // This branch handles any status other than active, locked and deleted.
        if (c.status != usActive && c.status != usLocked) {
            err("*** Error unknown enumeration value \"%d\" for user \"%s\" status in realm \"%s\"!\n", c.status,
                user.c_str(), r.c_str());
            // Not knowing what is wanted, the lines stay as they are.
            if (webViews.digestUsers.count(user + ":" + r) != 0 || webViews.pwdUsers.count(user) != 0) {
                err("*** Keeping the Web password lines of user \"%s\" of realm \"%s\": it has no valid status\n",
                    user.c_str(), r.c_str());
            }
            keepDigest.insert(user + ":" + r);
            keepPwd.insert(user);
            continue;
        }
        // A locked user keeps its lines with the lock set. The change entry is the user's property
        // path within this web realm.
        reconcileWebUser(user, r, &c, c.status == usLocked, userPropertyPath(r, user),
                         false);
    }
}

void processCliWebConfig(const RealmData& cliRealm)
{
    // For each web-server realm, the CLI system group named after the realm decides which system
    // users get lines in it. A realm without such a group is skipped and claims nothing here.
    for (const auto& webRealm : realms) {
        if (webRealm.service != svcWebsvr) {
            continue;
        }
        const std::string& w = webRealm.name;
        const auto group = cliRealm.sysGroups.find(w);
        if (group == cliRealm.sysGroups.end()) {
            continue;
        }
        for (const auto& [name, sys] : cliRealm.sysUsers) {
            // Non-members lose only the digest line for this realm. Their htpasswd line stays
            // unless nothing else claims the user.
            if (!isGroupMember(cliRealm, sys, group->second)) {
                if (webViews.digestUsers.count(name + ":" + w) != 0 &&
                    !deleteWebUserPasswordDigest(digestFile(), name, &w)) {
                    err("*** Error removing \"%s:%s\" from Web digest file!\n", name.c_str(), w.c_str());
                }
                continue;
            }
            const auto configured = cliRealm.users.find(name);
            // A system user with no entry in the CLI config gets a null config. reconcileWebUser
            // then neither sets nor defaults a password; it only keeps and locks the existing
            // lines.
            const UserDataConfig* c = configured != cliRealm.users.end() ? &configured->second : nullptr;
            UserDataConfig effective;
            // When the primary group is a role, the role's settings are merged in. If
            // combineUserConfig fails, c stays the user's own entry.
            if (c != nullptr && combineUserConfig(name, effective, cliRealm)) {
                c = &effective;
            }
            // The message for a missing password names the realm first.
                reconcileWebUser(name, w, c, sys.locked, userPropertyPath(cliRealm.name, name),
                             true);
        }
        // The files are re-read once per web realm, so the next realm's lookups see this realm's
        // changes.
        readWebFiles();
    }
}

namespace {

// Tells whether the lines of user (in realm, for a digest line; any realm
// for an htpasswd line, realm null) belong to something that failed to
// load, and says so once per realm or user.
class FailedToLoad {
public:
    // Checks run from broadest to narrowest. A realm whose user names are unknown keeps every line
    // of both files; a failed realm keeps its own digest lines; a failed user keeps its lines in
    // every realm.
    bool Covers(const std::string& user, const std::string* realm)
    {
        if (!loadFailures.realmsWithUnknownUsers.empty()) {
            Say("*** Keeping every Web password line: the users of realm \"" +
                *loadFailures.realmsWithUnknownUsers.begin() + "\" could not be read\n");
            return true;
        }
        if (realm != nullptr && loadFailures.realms.count(*realm) != 0) {
            SayRealm(*realm);
            return true;
        }
        // A user is kept in every realm: a CLI user that failed to load has
        // its lines in web realms named after its groups.
        for (const auto& [failedRealm, failedUser] : loadFailures.users) {
            if (failedUser != user) {
                continue;
            }
            // When the user's own realm failed, the realm message is used instead. Many users of
            // one failed realm then produce a single line of output.
            if (loadFailures.realms.count(failedRealm) != 0) {
                SayRealm(failedRealm);
            } else {
                Say("*** Keeping the Web password lines of user \"" + user + "\" of realm \"" + failedRealm +
                    "\": it could not be loaded\n");
            }
            return true;
        }
        return false;
    }

private:
    void SayRealm(const std::string& realm)
    {
        Say("*** Keeping the Web password lines of realm \"" + realm + "\": it could not be loaded\n");
    }
    void Say(const std::string& message)
    {
        // said_ holds every message already printed. insert reports false for a repeat, so each
        // message is printed once per FailedToLoad object.
        if (said_.insert(message).second) {
            err("%s", message.c_str());
        }
    }

    std::set<std::string> said_;
};

} // namespace

void removeStaleWebLines(bool accountsRead)
{
    // Lines of users we could not see are not stale: without the account
    // files the CLI users of the web realms are unknown, and a password file
    // that could not be read tells nothing about its lines.
    if (!accountsRead || !webViews.complete) {
        // This is reported through failed, so the run counts as failed even though nothing was
        // deleted.
        failed("*** Error keeping every Web password line: the %s could not be read\n",
            !accountsRead ? "system accounts" : "Web password files");
        return;
    }
    // One object serves both loops, so a message about a realm or user is printed once across the
    // digest and htpasswd passes.
    FailedToLoad failedToLoad;
    for (const auto& [unique, entry] : webViews.digestUsers) {
        // A line claimed by a realm or covered by a load failure stays; every other digest line is
        // deleted.
        if (keepDigest.count(unique) != 0 || failedToLoad.Covers(entry.user, &entry.realm)) {
            continue;
        }
        if (!deleteWebUserPasswordDigest(digestFile(), entry.user, &entry.realm)) {
            failed("*** Error deleting entry \"%s\" from Web password digest file \"%s\"!\n", unique.c_str(),
                digestFile().c_str());
        }
    }
    for (const auto& [user, entry] : webViews.pwdUsers) {
        if (keepPwd.count(user) != 0 || failedToLoad.Covers(user, nullptr)) {
            continue;
        }
        if (!deleteWebUserPasswordDigest(pwdFile(), user, nullptr)) {
            failed("*** Error deleting entry \"%s\" from Web password file \"%s\"!\n", user.c_str(), pwdFile().c_str());
        }
    }
    // The files are re-read so that later steps see them without the removed lines.
    readWebFiles();
}

} // namespace realmgen
