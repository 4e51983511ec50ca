#include "web_files.h"

#include "report.h"
#include "safe_files.h"
#include "system_ops.h"
#include "system_views.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace realmgen {

namespace {

std::string prefixOf(const std::string& user, const std::string* realm)
{
    return realm != nullptr ? user + ":" + *realm + ":" : user + ":";
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string dirOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : file.substr(0, slash);
}

// The web server reads the password files through its group; nobody else
// may: the digest file's HA1 values log in as they are.
constexpr mode_t kNewWebFileMode = 0640;

// Replaces file with lines: written to a work file of our own beside it,
// given the replaced file's owner and mode (a new file: root, the web
// server's group, 0640; without that group, 0600), flushed and renamed
// over the file in one step.
bool writeWholeFile(const std::string& file, const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    struct stat old { };
    const bool exists = ::lstat(file.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = EINVAL;
        return false;
    }
    WorkFile work(file);
    const int webGid = webServerGid();
    return work.ok() && work.write(text)
        && work.install(exists ? &old : nullptr, 0, webGid >= 0 ? static_cast<gid_t>(webGid) : 0,
            webGid >= 0 ? kNewWebFileMode : 0600);
}

// The file's lines; false when it cannot be read (a missing file has none):
// a file that could not be read must never be rewritten as if empty.
bool readAllLines(const std::string& file, std::vector<std::string>& lines)
{
    lines.clear();
    std::string text;
    bool missing = false;
    if (!readWholeFile(file, text, missing)) {
        std::perror("reading web password file");
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// Drops the lines starting with prefix and appends newLine (when not empty).
bool replaceLine(const std::string& file, const std::string& prefix, const std::string& newLine)
{
    std::vector<std::string> lines;
    if (!readAllLines(file, lines)) {
        return false;
    }
    std::vector<std::string> kept;
    for (auto& l : lines) {
        if (!startsWith(l, prefix)) {
            kept.push_back(std::move(l));
        }
    }
    if (!newLine.empty()) {
        kept.push_back(newLine);
    }
    return writeWholeFile(file, kept);
}

bool findLine(const std::string& file, const std::string& prefix, std::string& line)
{
    std::vector<std::string> lines;
    if (!readAllLines(file, lines)) {
        return false;
    }
    for (auto& l : lines) {
        if (startsWith(l, prefix)) {
            line = std::move(l);
            return true;
        }
    }
    return false;
}

// Names and passwords that would break the line format are refused.
bool fitsLine(const std::string& s, bool colonAllowed)
{
    return s.find('\n') == std::string::npos && s.find('\r') == std::string::npos &&
           (colonAllowed || s.find(':') == std::string::npos);
}

// The folder of a web password file must be root's alone: anyone else who
// can write there can put a link in the place of a work file or of the file.
// The account files themselves are never web password files.
bool prepareFile(const std::string& file)
{
    struct stat dir { };
    if (Vantor_util::ensureDirAccess(dirOf(file).c_str()) != 0 || file.empty() || file[0] != '/'
        || ::lstat(dirOf(file).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != 0
        || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || file == "/etc/passwd" || file == "/etc/shadow"
        || file == "/etc/group" || file == "/etc/gshadow") {
        failed("*** Error with directory for Web password file \"%s\"!\n", file.c_str());
        return false;
    }
    return true;
}

bool storeEntry(const std::string& file, const std::string& user, const std::string* realm,
                const std::string& hash)
{
    const std::string prefix = prefixOf(user, realm);
    std::string existing;
    if (realm != nullptr && findLine(file, prefix, existing)) {
        if (!updateSystemFileField(file, user, 3, hash, realm)) {
            failed("*** Error updating web password digest for user \"%s\"!\n", user.c_str());
            return false;
        }
        return true;
    }
    if (!replaceLine(file, prefix, prefix + hash)) {
        failed("*** Error cannot open web password file \"%s\"\n", file.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string generateWebUserPasswordDigest(const std::string& user, const std::string& realm,
                                          const std::string& password)
{
    const std::string text = user + ":" + realm + ":" + password;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return {};
    }
    std::string hex;
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string lockedPwdHash(const std::string& hash, bool locked)
{
    const auto dollar = hash.rfind('$');
    const size_t at = dollar == std::string::npos ? 0 : dollar + 1;
    const bool isLocked = at < hash.size() && hash[at] == '!';
    std::string result = hash;
    if (locked && !isLocked) {
        result.insert(at, "!");
    } else if (!locked && isLocked) {
        result.erase(at, 1);
    }
    return result;
}

bool setWebUserPassword(const std::string& file, const std::string& user, const std::string* realm,
                        const std::string& password, bool locked)
{
    if (!prepareFile(file)) {
        return false;
    }
    if (realm != nullptr) {
        const std::string ha1 = fitsLine(user, false) && fitsLine(*realm, false) && fitsLine(password, true)
                                    ? generateWebUserPasswordDigest(user, *realm, password)
                                    : std::string();
        if (ha1.empty()) {
            failed("*** Error generating web password digest for \"%s:%s\"!\n", realm->c_str(), user.c_str());
            return false;
        }
        return storeEntry(file, user, realm, locked ? "!" + ha1 : ha1);
    }
    const std::string line = fitsLine(user, false) ? generateWebUserPassword(user, password) : std::string();
    const std::string prefix = prefixOf(user, nullptr);
    if (line.empty() || !startsWith(line, prefix)) {
        failed("*** Error generating web password for %s\"!\n", user.c_str());
        return false;
    }
    return storeEntry(file, user, nullptr, lockedPwdHash(line.substr(prefix.size()), locked));
}

bool setWebUserHash(const std::string& file, const std::string& user, const std::string* realm,
                    const std::string& hash, bool locked)
{
    // A default hash is stored as it is: a colon in it would add a field,
    // and an empty one would let anyone in without a password.
    if (!prepareFile(file) || !fitsLine(user, false) || !fitsLine(hash, false) || hash.empty()
        || (realm != nullptr && !fitsLine(*realm, false))) {
        return false;
    }
    std::string stored = hash;
    if (realm != nullptr) {
        if (locked && (stored.empty() || stored[0] != '!')) {
            stored.insert(0, "!");
        }
    } else {
        stored = lockedPwdHash(stored, locked);
    }
    return storeEntry(file, user, realm, stored);
}

bool lockWebUserPasswordDigest(const std::string& file, const std::string& user, const std::string* realm, bool lock)
{
    if (!prepareFile(file)) {
        return false;
    }
    if (::access(file.c_str(), F_OK) != 0) {
        failed("*** Error: Web password digest file \"%s\" does not exist!\n", file.c_str());
        return false;
    }
    const std::string prefix = prefixOf(user, realm);
    std::string line;
    if (!findLine(file, prefix, line)) {
        return false;
    }
    const std::string hash = line.substr(prefix.size());
    std::string changed = hash;
    if (realm != nullptr) {
        const bool isLocked = !hash.empty() && hash[0] == '!';
        if (lock && !isLocked) {
            changed.insert(0, "!");
        } else if (!lock && isLocked) {
            changed.erase(0, 1);
        }
    } else {
        changed = lockedPwdHash(hash, lock);
    }
    if (changed == hash) {
        return true;
    }
    if (!replaceLine(file, prefix, prefix + changed)) {
        failed(lock ? "*** Error: writing locked password to \"%s\" for user %s.\n"
                    : "*** Error: writing unlocked password to \"%s\" for user %s.\n",
            file.c_str(), user.c_str());
        return false;
    }
    return true;
}

bool deleteWebUserPasswordDigest(const std::string& file, const std::string& user, const std::string* realm)
{
    if (::access(file.c_str(), F_OK) != 0) {
        return true;
    }
    if (!prepareFile(file)) {
        return false;
    }
    const std::string prefix = prefixOf(user, realm);
    if (!replaceLine(file, prefix, "")) {
        failed("*** Error deleting entry \"%s\" from Web password digest file \"%s\"!\n", prefix.c_str(), file.c_str());
        return false;
    }
    return true;
}

} // namespace realmgen
