/*
 * Loads realm definitions from configuration values into the global realms list, and holds the
 * run's shared state: settings, realms, the loadFailures record and the workFailed flag set by
 * failed(). loadRealm drives each realm's load: loadRealmOrFail reads every realm property, and
 * loadRealmProperty hands users, groups and roles to loadInstances with a reader for each kind. A
 * realm is appended only when every one of its properties was accepted. Whatever is left out is
 * written to loadFailures, so the later web cleanup keeps the password lines it cannot judge.
 * combineUserConfig merges a user's own settings with a role named as its primary group.
 */
#include "realm_model.h"

#include "report.h"

#include <regex>
#include <stdexcept>

using Vantor_cfgmgr::ValueGeneric;
using Vantor_cfgmgr::ValueObject;
using Vantor_util::EnumMap_c;
using Vantor_util::EnumPair_t;

namespace realmgen {

Settings settings;
// A std::list, so RealmData elements keep their address while later realms are appended.
std::list<RealmData> realms;
// Filled while loading and read by the stale web line cleanup, which keeps every line a failed
// realm or user might own.
LoadFailures loadFailures;

// All three are printf-style: out writes to the config manager's output stream, while err and
// failed write to its error stream.
void out(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(Vantor_cfgmgr::OutputStream(), format, args);
    va_end(args);
}

void err(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(Vantor_cfgmgr::ErrorStream(), format, args);
    va_end(args);
}

// Set by failed() and never cleared in this file; err() prints the same way without setting it.
bool workFailed = false;

void failed(const char* format, ...)
{
    workFailed = true;
    va_list args;
    va_start(args, format);
    std::vfprintf(Vantor_cfgmgr::ErrorStream(), format, args);
    va_end(args);
}

namespace {

// Key and name pairs for EnumMap_c, each table ending with a -1 and nullptr pair. GetKey on a name
// that is not listed gives a negative key, which callers treat as invalid.
const EnumPair_t serviceTable[] = {{0, "unspecified"}, {1, "cli"}, {2, "websvr"}, {3, "dotnet"},
                                   {4, "mqttsvr"}, {-1, nullptr}};
const EnumPair_t realmPropertyTable[] = {{0, "unspecified"}, {1, "users"}, {2, "service"},
                                         {3, "groups"}, {4, "roles"}, {-1, nullptr}};
const EnumPair_t userStatusTable[] = {{0, "unspecified"}, {1, "active"}, {2, "locked"},
                                      {3, "deleted"}, {4, "remote"}, {-1, nullptr}};
const EnumPair_t groupStatusTable[] = {{0, "unspecified"}, {1, "active"}, {2, "deleted"},
                                       {3, "remote"}, {-1, nullptr}};

// Reads a member-of style object: a property whose text is "true" is a
// membership, anything else is not.
void readBoolMap(const ValueGeneric* value, BoolMap& into)
{
    // valueText gives "true" both for the string "true" and for a JSON boolean true, since the
    // boolean is serialised as that text. A value such as 1 or "yes" counts as not a member.
    const ValueObject* object = value->AsObject();
    if (object == nullptr) {
        throw std::invalid_argument("memberOf must be an Object");
    }
    for (const auto& [name, member] : object->GetProperties()) {
        into[name] = valueText(member) == "true";
    }
}

void readTextMap(const ValueGeneric* value, TextMap& into)
{
    // A hash value that is not a string is kept as its JSON text rather than rejected.
    const ValueObject* object = value->AsObject();
    if (object == nullptr) {
        throw std::invalid_argument("userPasswordHash must be an Object");
    }
    for (const auto& [name, hash] : object->GetProperties()) {
        into[name] = valueText(hash);
    }
}

// Reads a decimal number the way std::stoi does (a trailing text is
// ignored); false after the message when there is none.
bool readIdNumber(const ValueGeneric* value, int& into, const char* what, const char* owner, const char* name)
{
    const std::string text = valueText(value);
    try {
        // std::stoi skips leading spaces and stops at the first non-digit, so "1000x" gives 1000.
        // "x" throws invalid_argument, and a value beyond int throws out_of_range; both land in
        // the catch with e.what() in the message.
        into = std::stoi(text);
        return true;
    } catch (const std::exception& e) {
        err("*** Error \"%s\" invalid %s \"%s\" for %s \"%s\"\n", e.what(), what, text.c_str(), owner, name);
        return false;
    }
}

// Returns false (after the message) when the user must be left out.
bool loadUserProperty(UserDataConfig& user, const std::string& userName, const std::string& prop,
                      const ValueGeneric* value)
{
    // Property names not matched below are ignored and leave the user kept.
    const std::string text = valueText(value);
    if (prop == "allowSSH") {
        user.allowSSH = text == "true";
        // The Given flags record that the user set the field, so combineUserConfig can tell an
        // explicit false or empty value from one a role should fill.
        user.allowSSHGiven = true;
    } else if (prop == "homeDirectory") {
        user.homeDirectory = text;
        user.homeDirectoryGiven = true;
    } else if (prop == "loginShell") {
        user.loginShell = text;
        user.loginShellGiven = true;
    } else if (prop == "comment") {
        user.comment = text;
    } else if (prop == "primaryGroup") {
        user.primaryGroup = text;
    } else if (prop == "status") {
        // A name missing from the status table gives a negative key, and the user is then left
        // out.
        user.status = UserStatusMap().GetKey(text.c_str());
        if (user.status < 0) {
            err("*** Error \"%s\" is an invalid user status property!\n", text.c_str());
            return false;
        }
    } else if (prop == "uidNumber") {
        if (!readIdNumber(value, user.uidNumber, "uidNumber", "user", userName.c_str())) {
            return false;
        }
        // -1 means "let the system choose"; other negative numbers would
        // become huge IDs once formatted as unsigned.
        if (user.uidNumber < -1) {
            err("*** Error \"%s\" invalid uidNumber \"%s\" for user \"%s\"\n", "negative", text.c_str(),
                userName.c_str());
            return false;
        }
    } else if (prop == "userPasswordIsDefault") {
        // Anything but the exact text "false" counts as true, including an empty value.
        user.userPasswordIsDefault = text != "false";
    } else if (prop == "userPassword") {
        user.userPassword = text;
    } else if (prop == "userPasswordHash") {
        // A non-object value makes readTextMap throw. loadInstances catches it and leaves the user
        // out with the message.
        readTextMap(value, user.userPasswordHash);
    } else if (prop == "memberOf") {
        readBoolMap(value, user.memberOf);
    }
    return true;
}

void loadRoleProperty(RoleDataConfig& role, const std::string& prop, const ValueGeneric* value)
{
    // Same rules as for user properties, but with no error result; a non-object memberOf still
    // throws from readBoolMap and drops the role.
    if (prop == "allowSSH") {
        role.allowSSH = valueText(value) == "true";
        role.allowSSHGiven = true;
    } else if (prop == "homeDirectory") {
        role.homeDirectory = valueText(value);
        role.homeDirectoryGiven = true;
    } else if (prop == "loginShell") {
        role.loginShell = valueText(value);
        role.loginShellGiven = true;
    } else if (prop == "primaryGroup") {
        role.primaryGroup = valueText(value);
    } else if (prop == "memberOf") {
        readBoolMap(value, role.memberOf);
    }
}

} // namespace

const EnumMap_c& ServiceMap()
{
    // Built on the first call; a function-local static is initialised exactly once, even with
    // concurrent callers.
    static const EnumMap_c map(serviceTable, std::strcmp);
    return map;
}
const EnumMap_c& RealmPropertyMap()
{
    static const EnumMap_c map(realmPropertyTable, std::strcmp);
    return map;
}
const EnumMap_c& UserStatusMap()
{
    static const EnumMap_c map(userStatusTable, std::strcmp);
    return map;
}
const EnumMap_c& GroupStatusMap()
{
    static const EnumMap_c map(groupStatusTable, std::strcmp);
    return map;
}

const char* imageOf(const EnumMap_c& map, int key) { return map.GetImageSafe(key); }

std::string valueText(const ValueGeneric* value)
{
    if (value == nullptr) {
        return {};
    }
    // A string is copied with its stored length, so embedded NUL bytes survive. A string with no
    // buffer gives the empty string.
    if (const auto* s = value->AsString()) {
        return s->GetValue() != nullptr ? std::string(s->GetValue(), s->GetLength()) : std::string();
    }
    // Any other value is serialised as JSON text, so a number comes back as its digits.
    rapidjson::StringBuffer buffer;
    Vantor_cfgmgr::Writer writer(buffer);
    value->Write(&writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Walks the instances of one map. readOne fills an entry and answers whether
// to keep it; an entry that is not an object stops the map; an exception
// leaves that entry out with the message naming the kind of instance.
template <class Entry, class ReadOne>
bool loadInstances(const ValueObject* instances, std::map<std::string, Entry>& into, const char* kind,
                   ReadOne readOne)
{
    bool ok = true;
    // A non-object instance ends the loop at once and returns false. Entries read before it stay
    // in into; the ones after it are never looked at.
    for (const auto& [name, value] : instances->GetProperties()) {
        const ValueObject* object = value->AsObject();
        if (object == nullptr) {
            err("*** Error instance \"%s\" main property is not a JSON Object!\n", name);
            return false;
        }
        try {
            // Each instance gets a fresh Entry. A failed or throwing read discards it, so into
            // never holds a partial entry, and a kept entry replaces any entry of the same name.
            Entry entry;
            if (readOne(name, object, entry)) {
                into[name] = std::move(entry);
            } else {
                ok = false;
            }
        } catch (const std::exception& e) {
            err("*** Error \"%s\" validating %s \"%s\"\n", e.what(), kind, name);
            ok = false;
        }
    }
    return ok;
}

} // namespace

bool loadUsersFromJson(RealmData& realm, const ValueObject* users)
{
    const bool ok = loadInstances(users, realm.users, "CLI Instance",
                                  [](const char* name, const ValueObject* object, UserDataConfig& user) {
                                      bool keep = true;
                                      for (const auto& [prop, propValue] : object->GetProperties()) {
                                          // The call comes before && keep, so every property is
                                          // still read and reported after one fails.
                                          keep = loadUserProperty(user, name, prop, propValue) && keep;
                                      }
                                      return keep;
                                  });
    // Every user left out, also those after an entry that stopped the map.
    for (const auto& [name, value] : users->GetProperties()) {
        if (realm.users.count(name) == 0) {
            loadFailures.users.emplace(realm.name, name);
        }
    }
    return ok;
}

bool loadGroupsFromJson(RealmData& realm, const ValueObject* groups)
{
    return loadInstances(groups, realm.groups, "CLI Group",
                         [](const char* name, const ValueObject* object, GroupDataSys& group) {
                             // The group takes its name from the instance key, not from a
                             // property.
                             group.name = name;
                             bool keep = true;
                             // gidNumber and status are both optional; a missing one leaves
                             // GroupDataSys's default in place.
                             if (const ValueGeneric* gid = object->GetProperty("gidNumber")) {
                                 keep = readIdNumber(gid, group.gidNumber, "gidNumber", "group", name);
                                 // As for uidNumber, -1 is allowed, while -2 or lower drops the
                                 // group.
                                 if (keep && group.gidNumber < -1) {
                                     err("*** Error \"%s\" invalid gidNumber \"%s\" for group \"%s\"\n",
                                         "negative", valueText(gid).c_str(), name);
                                     keep = false;
                                 }
                             }
                             if (const ValueGeneric* status = object->GetProperty("status")) {
                                 const std::string text = valueText(status);
                                 group.status = GroupStatusMap().GetKey(text.c_str());
                                 if (group.status < 0) {
                                     err("*** Error \"%s\" is an invalid group status property!\n", text.c_str());
                                     keep = false;
                                 }
                             }
                             return keep;
                         });
}

bool loadRolesFromJson(RealmData& realm, const ValueObject* roles)
{
    return loadInstances(roles, realm.roles, "Role Instance",
                         [](const char*, const ValueObject* object, RoleDataConfig& role) {
                             // Roles are never refused by their reader; only an exception, such as
                             // a non-object memberOf, leaves one out.
                             for (const auto& [prop, propValue] : object->GetProperties()) {
                                 loadRoleProperty(role, prop, propValue);
                             }
                             return true;
                         });
}

namespace {

// One property of a realm object; false drops the realm.
bool loadRealmProperty(RealmData& realm, bool& loadOk, const char* prop, const ValueGeneric* value)
{
    const int key = RealmPropertyMap().GetKey(prop);
    // A name outside the table gives a negative key and drops the whole realm.
    if (key < 0) {
        err("*** Error \"%s\" is an invalid realm property for realm \"%s\"!\n", prop, realm.name.c_str());
        return false;
    }
    // "unspecified" is a name in the table but not a usable property, so it also drops the realm.
    if (key == rpUnspecified) {
        err("*** Error invalid enum, \"%d\", for property \"%s\" in realm \"%s\"!\n", key, prop,
            realm.name.c_str());
        return false;
    }
    if (key == rpService) {
        // The service must be a JSON string; a number or an object drops the realm.
        const auto* s = value->AsString();
        if (s == nullptr) {
            err("*** Error invalid service property in realm \"%s\"!\n", realm.name.c_str());
            return false;
        }
        const std::string text = valueText(s);
        realm.service = ServiceMap().GetKey(text.c_str());
        if (realm.service < 0) {
            err("*** Error invalid service \"%s\" in realm \"%s\"!\n", text.c_str(), realm.name.c_str());
            return false;
        }
        return true;
    }
    const ValueObject* object = value->AsObject();
    if (object == nullptr) {
        err("*** Error instance \"%s\" main property is not a JSON Object!\n", prop);
        return false;
    }
    bool ok = true;
    if (key == rpUsers) {
        ok = loadUsersFromJson(realm, object);
    } else if (key == rpGroups) {
        ok = loadGroupsFromJson(realm, object);
    } else {
        ok = loadRolesFromJson(realm, object);
    }
    // A failure inside users, groups or roles only clears loadOk. The realm is still kept with the
    // instances that did load, and the caller learns of the loss through the result.
    loadOk = loadOk && ok;
    return true;
}

} // namespace

namespace {

// A dropped realm: its name, and the names of its users where they can be
// read, so that their password lines stay.
void recordRealmFailure(const char* name, const ValueGeneric* value)
{
    loadFailures.realms.insert(name);
    const ValueObject* object = value != nullptr ? value->AsObject() : nullptr;
    if (object == nullptr) {
        // Not even an object: whose lines are whose cannot be told, and its
        // users may have htpasswd lines, which carry no realm.
        loadFailures.realmsWithUnknownUsers.insert(name);
        // Since the users cannot be told apart, FailedToLoad keeps every web password line while
        // this set is non-empty.
        return;
    }
    const ValueGeneric* users = object != nullptr ? object->GetProperty("users") : nullptr;
    // Without a users property there are no user names to record; the realm name alone covers the
    // realm's digest lines.
    if (users == nullptr) {
        return;
    }
    const ValueObject* userObject = users->AsObject();
    if (userObject == nullptr) {
        loadFailures.realmsWithUnknownUsers.insert(name);
        return;
    }
    for (const auto& [user, userValue] : userObject->GetProperties()) {
        // Every named user is recorded, readable or not, so their lines are kept in every realm.
        loadFailures.users.emplace(name, user);
    }
}

bool loadRealmOrFail(const char* name, const ValueGeneric* value)
{
    if (settings.verbose > 0) {
        out("processRealm %s\n", name);
    }
    try {
        const ValueObject* object = value->AsObject();
        if (object == nullptr) {
            err("*** Error instance \"%s\" main property is not a JSON Object!\n", name);
            return false;
        }
        // The realm is built locally and appended only after its last property was accepted, so a
        // dropped realm leaves no partial entry in realms.
        RealmData realm;
        realm.name = name;
        bool loadOk = true;
        for (const auto& [prop, propValue] : object->GetProperties()) {
            if (!loadRealmProperty(realm, loadOk, prop, propValue)) {
                return false;
            }
        }
        realms.push_back(std::move(realm));
        // This may be false even though the realm was appended, when some user, group or role was
        // left out.
        return loadOk;
    } catch (const std::exception& e) {
        err("*** Error \"%s\" validating Realm Instance \"%s\"\n", e.what(), name);
        return false;
    }
}

} // namespace

bool loadRealm(const char* name, const ValueGeneric* value)
{
    const size_t before = realms.size();
    const bool ok = loadRealmOrFail(name, value);
    // Whether the realm was dropped is told by the list size, not by ok, which is also false for a
    // kept realm with one failed instance. Such a realm grows realms by one, so only the failed
    // user goes into loadFailures, not the realm.
    if (realms.size() == before) {
        recordRealmFailure(name, value);
    }
    return ok;
}


namespace {

std::string replaceUser(const std::string& text, const std::string& user)
{
    // Compiled once, on the first call.
    static const std::regex placeholder("\\$\\{USER\\}", std::regex::ECMAScript);
    // "$$" keeps a dollar in a user name from being read as a back-reference.
    std::string replacement;
    // For example, the user name "a$1" becomes "a$$1" and is inserted as "a$1".
    for (char c : user) {
        replacement += c;
        if (c == '$') {
            replacement += '$';
        }
    }
    // Every occurrence of ${USER} is replaced. Text without it comes back unchanged, and an empty
    // role value stays empty.
    return std::regex_replace(text, placeholder, replacement);
}

} // namespace

bool combineUserConfig(const std::string& name, UserDataConfig& config, const RealmData& realm)
{
    const auto user = realm.users.find(name);
    if (user == realm.users.end()) {
        // A name that is not configured in the realm yields false and leaves config untouched.
        return false;
    }
    const UserDataConfig& own = user->second;
    // A primary group that names a real group means no role applies. The user's own entry is
    // returned as is, even if a role of the same name exists.
    if (realm.groups.count(own.primaryGroup) != 0) {
        config = own;
        return true;
    }
    const auto role = realm.roles.find(own.primaryGroup);
    if (role == realm.roles.end()) {
        err("***Error the primary group \"%s\" for user \"%s\" is neither a valid group nor a valid role!\n",
            own.primaryGroup.c_str(), name.c_str());
        return false;
    }
    const RoleDataConfig& r = role->second;
    config = own;
    // A value the user set explicitly wins. Otherwise the role's value is used with ${USER}
    // replaced, so a role home "/home/${USER}" gives "/home/u1" for user u1.
    config.allowSSH = own.allowSSHGiven ? own.allowSSH : r.allowSSH;
    config.allowSSHGiven = own.allowSSHGiven || r.allowSSHGiven;
    // The role's primaryGroup always replaces the user's, which named the role; it is not checked
    // against the groups here.
    config.primaryGroup = r.primaryGroup;
    config.loginShell = own.loginShellGiven ? own.loginShell : replaceUser(r.loginShell, name);
    config.loginShellGiven = own.loginShellGiven || r.loginShellGiven;
    config.homeDirectory = own.homeDirectoryGiven ? own.homeDirectory : replaceUser(r.homeDirectory, name);
    config.homeDirectoryGiven = own.homeDirectoryGiven || r.homeDirectoryGiven;
    // Role memberships come first, then the user's own entries on top: role {a:true, b:true} with
    // user {b:false} gives {a:true, b:false}.
    config.memberOf = r.memberOf;
    for (const auto& [group, member] : own.memberOf) {
        config.memberOf[group] = member;
    }
    return true;
}

void checkRoleGroupNames(const RealmData& realm)
{
    for (const auto& [name, role] : realm.roles) {
        // This only reports. combineUserConfig looks at groups before roles, so with a clash the
        // group is used and the role is never applied.
        if (realm.groups.count(name) != 0) {
            err("***Error the role \"%s\" has the same name as a group!\n", name.c_str());
        }
    }
}

} // namespace realmgen
