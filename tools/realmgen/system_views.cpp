/*
 * Loads the system's groups, users and shadow passwords into the realm's maps, and loads the two
 * web password files into the shared webViews, which listWebViews prints. Groups must be read
 * before users, because each user's primary group name is found by searching sysGroups for that
 * gid. Shadow is read last and only adds a password and a locked flag to users already read. Web
 * files are read whole and split into lines, and each line goes through a parser that resets its
 * entry and reports whether the line had the needed fields.
 */
#include "system_views.h"

#include "report.h"
#include "safe_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <shadow.h>

namespace realmgen {

// Rebuilt by readWebFiles and read by listWebViews; it holds only the state of the most recent
// read.
WebViews webViews;

namespace {

// With unique_ptr, the stream is closed on every return path, including the early returns.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool readGroups(RealmData& realm)
{
    // "re" opens the file read-only and close-on-exec, so the stream is not inherited by programs
    // run later.
    File f(std::fopen("/etc/group", "re"));
    if (!f) {
        return false;
    }
    // Cleared only after the open succeeds, so a failed open leaves the previous groups in place.
    realm.sysGroups.clear();
    while (const group* g = ::fgetgrent(f.get())) {
        GroupDataSys view;
        view.name = g->gr_name;
        view.password = g->gr_passwd != nullptr ? g->gr_passwd : "";
        view.gidNumber = static_cast<int>(g->gr_gid);
        for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) {
            view.members.emplace_back(*m);
        }
        // A repeated group name keeps its last entry.
        realm.sysGroups[view.name] = std::move(view);
    }
    return true;
}

bool readUsers(RealmData& realm)
{
    File f(std::fopen("/etc/passwd", "re"));
    if (!f) {
        return false;
    }
    realm.sysUsers.clear();
    while (const passwd* p = ::fgetpwent(f.get())) {
        UserDataSys view;
        view.name = p->pw_name;
        view.homeDirectory = p->pw_dir != nullptr ? p->pw_dir : "";
        view.loginShell = p->pw_shell != nullptr ? p->pw_shell : "";
        view.comment = p->pw_gecos != nullptr ? p->pw_gecos : "";
        view.uidNumber = static_cast<int>(p->pw_uid);
        view.primaryGroupId = static_cast<int>(p->pw_gid);
        // Scans in name order and takes the first group with this gid; if no group has that gid,
        // primaryGroup stays empty.
        for (const auto& [name, g] : realm.sysGroups) {
            if (g.gidNumber == view.primaryGroupId) {
                view.primaryGroup = name;
                break;
            }
        }
        realm.sysUsers[view.name] = std::move(view);
    }
    return true;
}

bool readShadow(RealmData& realm)
{
    File f(std::fopen("/etc/shadow", "re"));
    if (!f) {
        return false;
    }
    // Nothing is cleared here: shadow lines for names not in sysUsers are skipped, and users with
    // no shadow line keep the defaults set by readUsers.
    while (const spwd* s = ::fgetspent(f.get())) {
        auto user = realm.sysUsers.find(s->sp_namp);
        if (user != realm.sysUsers.end() && s->sp_pwdp != nullptr) {
            user->second.password = s->sp_pwdp;
            // A hash starting with '!' counts as locked, e.g. "!$6$..." gives true.
            user->second.locked = s->sp_pwdp[0] == '!';
        }
    }
    return true;
}

// Calls parse for each line of the file; false when the file exists but
// cannot be read.
template <class Parse> bool readLines(const std::string& path, Parse parse)
{
    std::string text;
    bool missing = false;
    // The missing flag is not checked, so whether a missing file counts as an error is up to
    // readWholeFile.
    if (!readWholeFile(path, text, missing)) {
        err("*** Error \"%s\" reading Web password file \"%s\"\n", std::strerror(errno), path.c_str());
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        // If the last line has no '\n', find returns npos and min clamps it to the end. "a\nb"
        // gives "a" then "b"; a trailing newline adds no empty line, but "a\n\nb" passes an empty
        // line to parse.
        const size_t end = std::min(text.find('\n', at), text.size());
        parse(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

} // namespace

bool readSystemAccounts(RealmData& realm)
{
    // Short-circuits on the first failure. If users fail after groups succeed, sysGroups is new
    // while sysUsers is stale.
    return readGroups(realm) && readUsers(realm) && readShadow(realm);
}

void rereadSystemAccounts(RealmData& realm)
{
    if (!readSystemAccounts(realm)) {
        err("*** Error \"%s\" loading system user and group configuration\n", std::strerror(errno));
    }
}

bool parseDigestLine(const std::string& line, WebUserDataSys& entry)
{
    // Resetting first means a false return leaves an empty entry.
    entry = WebUserDataSys{};
    const auto first = line.find(':');
    if (first == std::string::npos) {
        return false;
    }
    const auto second = line.find(':', first + 1);
    if (second == std::string::npos) {
        return false;
    }
    entry.user = line.substr(0, first);
    // For "alice:Web:0a1b", user is "alice", realm is "Web", uniqueName is "alice:Web" and hash is
    // "0a1b". Any later colons stay in the hash.
    entry.realm = line.substr(first + 1, second - first - 1);
    entry.uniqueName = entry.user + ":" + entry.realm;
    entry.hash = line.substr(second + 1);
    entry.locked = !entry.hash.empty() && entry.hash[0] == '!';
    return true;
}

bool parsePwdLine(const std::string& line, WebUserPwdSys& entry)
{
    entry = WebUserPwdSys{};
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    entry.user = line.substr(0, colon);
    entry.key = entry.user;
    entry.userPassword = line.substr(colon + 1);
    // "$type$salt$hash"; a locked hash has "!" after the last "$".
    const std::string& pw = entry.userPassword;
    // For "$6$ab$xyz", typeEnd is 2 and saltEnd is 5, so type is "6", salt is "ab" and the hash is
    // "xyz". A value with fewer than three '$' is kept whole as the hash.
    const auto typeEnd = pw.size() > 1 && pw[0] == '$' ? pw.find('$', 1) : std::string::npos;
    const auto saltEnd = typeEnd != std::string::npos ? pw.find('$', typeEnd + 1) : std::string::npos;
    if (saltEnd != std::string::npos) {
        entry.type = pw.substr(1, typeEnd - 1);
        entry.salt = pw.substr(typeEnd + 1, saltEnd - typeEnd - 1);
        entry.passwordHash = pw.substr(saltEnd + 1);
    } else {
        entry.passwordHash = pw;
    }
    entry.locked = !entry.passwordHash.empty() && entry.passwordHash[0] == '!';
    return true;
}

void readWebFiles()
{
    // Both maps are cleared before reading, so after a failed read they hold only what was parsed.
    webViews.digestUsers.clear();
    webViews.pwdUsers.clear();
    const bool digestRead = readLines(settings.webPasswordDigestFile, [](const std::string& line) {
        WebUserDataSys e;
        if (parseDigestLine(line, e)) {
            // A later line with the same user:realm replaces an earlier one.
            webViews.digestUsers[e.uniqueName] = e;
        }
    });
    const bool pwdRead = readLines(settings.webPasswordFile, [](const std::string& line) {
        WebUserPwdSys e;
        if (parsePwdLine(line, e)) {
            webViews.pwdUsers[e.key] = e;
        }
    });
    // Computed after both reads, so a failed digest file still lets the htpasswd file load.
    webViews.complete = digestRead && pwdRead;
}

// Prints the hashes and the full stored password fields as they are.
void listWebViews()
{
    out("==============================================\n");
    out("System Web Users\n");
    out("----------------------------------------------\n");
    for (const auto& [key, e] : webViews.digestUsers) {
        out("   Unique Name:  %s\n", e.uniqueName.c_str());
        out("          User:  %s\n", e.user.c_str());
        out("         Realm:  %s\n", e.realm.c_str());
        out("        Locked:  %s\n", e.locked ? "true" : "false");
        out("      Pwd Hash:  %s\n", e.hash.c_str());
    }
    out("==============================================\n");
    out("System Web Password Users\n");
    out("----------------------------------------------\n");
    for (const auto& [key, e] : webViews.pwdUsers) {
        out("         Key:  %s\n", e.key.c_str());
        out("        User:  %s\n", e.user.c_str());
        out("        Type:  %s\n", e.type.c_str());
        out("        Salt:  %s\n", e.salt.c_str());
        out("      Locked:  %s\n", e.locked ? "true" : "false");
        out("    Pwd Hash:  %s\n", e.passwordHash.c_str());
        out("    User Pwd:  %s\n", e.userPassword.c_str());
    }
}

} // namespace realmgen
