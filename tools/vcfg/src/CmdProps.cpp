// The property commands on one domain's merged configuration: get, set,
// default and delete.
#include "Vcfg.h"

#include "tools_common/PropertyFormat.h"
#include "tools_common/PropertySet.h"

#include <rapidjson/document.h>

#include <set>

namespace Vantor_cfgmgr {

namespace {

// An empty domain name means kDefaultDomain, so get, set and delete work on the default domain
// unless one was chosen.
std::string domainOf(const VcfgContext& ctx)
{
    return ctx.domainName.empty() ? kDefaultDomain : ctx.domainName;
}

// The object the paths start from: the merged tree, or the -s subsystem's
// object (null when missing and -N).
ValueObject* startObject(ValueObject* tree)
{
    // Without -s, paths start at the merged tree's top level, where their first component names
    // the subsystem.
    if (toolOptions.subsystemName.empty()) {
        return tree;
    }
    return innerObject(tree, toolOptions.subsystemName);
}

// Removes path's last property from its parent; false when not found.
bool removeProperty(ValueObject* start, const PropertyPath& path)
{
    ValueObject* parent = nullptr;
    // The property and an object holding it must both be found; if either is missing, nothing is
    // removed and false is returned.
    if (navigatePropertyId(start, path, &parent, nullptr) == nullptr || parent == nullptr) {
        return false;
    }
    return parent->RemoveProperty(path.Last().c_str());
}

// The property ids set changes: the command line's, the -f lines' or the
// member names of a -f object.
std::vector<std::string> setIds(const VcfgContext& ctx, bool objectForm)
{
    // The command-line id comes first, followed by the ids from -f.
    std::vector<std::string> ids;
    if (ctx.hasCommandLineId) {
        ids.push_back(ctx.commandLineId);
    }
    if (objectForm) {
        rapidjson::Document doc;
        // vcfgSet only calls this after setFromObjectFile parsed the same raw text, so the error
        // or non-object case just leaves the command-line id.
        if (!ValueGeneric::ParseText(doc, ctx.propertyIds.rawText.c_str(), ctx.propertyIds.rawText.size()).IsError()
            && doc.IsObject()) {
            for (const auto& member : doc.GetObject()) {
                ids.emplace_back(member.name.GetString());
            }
        }
        return ids;
    }
    for (const std::string& line : ctx.propertyIds.lines) {
        std::string pathText;
        std::string valueText;
        // Lines that do not split into a path and a value add no id.
        if (splitPropertySetLine(line, pathText, valueText)) {
            ids.push_back(decodePropertyIdLine(pathText));
        }
    }
    return ids;
}

} // namespace

// Finds the subsystems that the touched ids name and checks that commit could store the changed
// tree as layers over the domain below. The lowest domain is compared with an empty tree. For
// example, without -s the id "net.port" touches "net"; with -s web every id touches "web". Names
// that are not configured subsystems are skipped.
bool changeExpressible(VcfgContext& ctx, const std::string& domainName, const ValueObject* tree,
    const std::vector<std::string>& touchedIds)
{
    bool found = false;
    const AdministrativeDomain* lower = lowerDomainOf(ctx, domainName, found);
    Ref<ValueObject> nothingBelow(new ValueObject());
    const ValueObject* lowerTree = lower != nullptr ? loadConfOut(ctx, lower->Name()) : nothingBelow.get();
    std::set<std::string> subsystems;
    for (const std::string& id : touchedIds) {
        const PropertyPath path(id.c_str());
        const std::string name = !toolOptions.subsystemName.empty() ? toolOptions.subsystemName
            : path.IsEmpty()                                        ? std::string()
                                                                    : path.Component(0);
        if (!name.empty() && ctx.config.GetSubsystem(name) != nullptr) {
            subsystems.insert(name);
        }
    }
    bool ok = true;
    for (const std::string& name : subsystems) {
        // layerExpressible is called before the && so that every subsystem's problems are printed,
        // not just the first one.
        ok = layerExpressible(lowerTree, tree, name) && ok;
    }
    if (!ok) {
        toolError("*** Refused: commit could not store this change of domain \"%s\"\n", domainName.c_str());
    }
    return ok;
}

int vcfgGet(VcfgContext& ctx)
{
    ValueObject* tree = loadConfOut(ctx, domainOf(ctx));
    FILE* out = OutputStream();
    ValueObject* start = startObject(tree);
    const PropertyFormat_t format = toolOptions.propertyFormat;
    // A missing -s subsystem still prints one entry: its name, unless formatNoName is set, then
    // null. In URL format that reads "web=null"; in lineJSON it is the quoted name, a colon, then
    // null.
    if (start == nullptr) {
        if (!toolOptions.formatNoName) {
            const std::string& name = toolOptions.subsystemName;
            std::fprintf(out, "%s%s", format == formatURL ? name.c_str() : jsonQuoted(name).c_str(),
                         format == formatURL ? "=" : format == formatLineJSON ? ":" : ": ");
        }
        std::fputs("null\n", out);
        return 0;
    }
    // Every property is looked up before anything is printed, so that a
    // missing one leaves no half-printed output behind.
    std::vector<std::pair<std::string, const ValueGeneric*>> entries;
    for (const PropertyPath& path : commandPropertyPaths(ctx)) {
        const ValueGeneric* value = navigatePropertyId(start, path, nullptr, nullptr);
        // An empty path means the whole start object, so its label is the -s subsystem name.
        entries.emplace_back(path.IsEmpty() ? toolOptions.subsystemName : path.ToString(), value);
    }
    PropertyPrinter printer(out, format, toolOptions.formatNoName);
    printer.Begin();
    for (const auto& [name, value] : entries) {
        printer.Entry(name, value);
    }
    printer.End();
    return 0;
}

namespace {

// The -f file taken whole as one JSON object of ids and values.
int setFromObjectFile(VcfgContext& ctx, ValueObject* start)
{
    rapidjson::Document doc;
    const rapidjson::ParseResult result =
        ValueGeneric::ParseText(doc, ctx.propertyIds.rawText.c_str(), ctx.propertyIds.rawText.size());
    if (result.IsError()) {
        ValueGeneric::ParseResultDiag(result, toolOptions.propertyIdFilename.c_str(), ErrorStream());
        return 2;
    }
    if (!doc.IsObject()) {
        toolError("*** Top level of propertyIdFile \"%s\" is not a JSON Object!\n",
                  toolOptions.propertyIdFilename.c_str());
        return 2;
    }
    // Members are applied in file order. The first failure returns before saveConfOut, so earlier
    // changes stay only in the in-memory tree.
    for (const auto& member : doc.GetObject()) {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        member.value.Accept(writer);
        SetRequest request{member.name.GetString(), text.GetString(), &member.value};
        if (int rc = applySet(start, request); rc != 0) {
            return rc;
        }
    }
    return 0;
}

} // namespace

int vcfgSet(VcfgContext& ctx)
{
    const std::string domain = domainOf(ctx);
    ValueObject* tree = loadConfOut(ctx, domain);
    ValueObject* start = startObject(tree);
    if (start == nullptr) {
        return 3;
    }
    if (ctx.hasCommandLineId) {
        if (int rc = setOne(start, ctx.commandLineId, ctx.commandLineValue); rc != 0) {
            return rc;
        }
    }
    // Outside URL format, a -f file whose first line starts with "{" is read as one JSON object.
    // Any other file is read as id and value lines.
    const bool objectForm = toolOptions.propertyFormat != formatURL && !ctx.propertyIds.lines.empty() &&
                            ctx.propertyIds.lines.front().starts_with("{");
    int rc = objectForm ? setFromObjectFile(ctx, start) : setFromLines(start, ctx.propertyIds.lines);
    if (rc != 0) {
        return rc;
    }
    // This check runs after every change is applied in memory. A refusal returns before saving, so
    // the domain's file stays as it was.
    if (!changeExpressible(ctx, domain, tree, setIds(ctx, objectForm))) {
        return 2;
    }
    return saveConfOut(ctx, domain, tree);
}

int vcfgDelete(VcfgContext& ctx)
{
    const std::string domain = domainOf(ctx);
    ValueObject* tree = loadConfOut(ctx, domain);
    ValueObject* start = startObject(tree);
    if (start == nullptr) {
        return 3;
    }
    PropertyPath path(ctx.commandLineId.c_str());
    // Without -s, a path needs a subsystem and at least one property: "net" is refused, "net.port"
    // is allowed. With -s, any non-empty path is enough.
    if (toolOptions.subsystemName.empty() ? path.Size() <= 1 : path.IsEmpty()) {
        toolFail(2, "*** Illegal to delete entire subsystem \"%s\"\n",
                 path.IsEmpty() ? toolOptions.subsystemName.c_str() : path.Component(0).c_str());
    }
    // A property that is not found still returns 0 and nothing is saved.
    if (removeProperty(start, path)) {
        if (!changeExpressible(ctx, domain, tree, { ctx.commandLineId })) {
            return 2;
        }
        // The save's changed or unchanged result is not returned; delete reports 0 either way.
        saveConfOut(ctx, domain, tree);
    }
    return 0;
}

} // namespace Vantor_cfgmgr
