/*
 * Reads a JSON environment file and a JSON schema, refuses either one if its bracket nesting is
 * deeper than kNestingLimit before parsing it, and checks the environment against the schema.
 * readEnvironmentFile loads the whole file into an EnvironmentText. parseSchema reads the schema
 * through a stdio stream and parses it into a rapidjson Document. checkEnvironmentSchema feeds the
 * environment text through a rapidjson Reader into a SchemaValidator, so no document is built for
 * the environment itself. A failure to open or read calls toolPerrorExit with 3; a nesting refusal
 * calls toolFail with 2; a schema parse error exits with 2; an invalid environment is reported and
 * returns 2.
 */
#include "tools_common/EnvironmentFile.h"
#include "tools_common/ToolOptions.h"

#include "Vantor_cfgmgr/Vantor_cfgmgr.h"

#include <cstdio>
#include <fcntl.h>
#include <rapidjson/schema.h>
#include <string>
#include <unistd.h>

namespace Vantor_cfgmgr {

namespace {

struct FileCloser {
    // Lets a unique_ptr close the stream, and with it the descriptor, on every return path.
    void operator()(FILE* f) const { std::fclose(f); }
};

// The configuration readers and the schema code recurse once per level of
// nesting; a file nested deeper than any configuration needs is refused
// before it is parsed, instead of exhausting the stack.
constexpr unsigned kNestingLimit = 1000;

// Counts the depth of '[' and '{' outside strings. A backslash inside a string skips the next
// character, so an escaped quote does not end the string. A closing bracket at depth 0 is ignored,
// so the unsigned depth cannot wrap. With a limit of 1000, the 1001st open level returns true.
bool nestsTooDeep(const char* text, size_t length)
{
    unsigned depth = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Together with the loop's own ++i, this skips the escaped character. A backslash
                // as the last byte moves i past length and ends the loop.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kNestingLimit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

[[noreturn]] void refuseNesting(const std::string& file)
{
    toolFail(2, "*** JSON nesting deeper than %u levels not allowed in \"%s\"\n", kNestingLimit, file.c_str());
}

rapidjson::Document parseSchema(const std::string& schemaFile)
{
    int fd = ::open(schemaFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        toolPerrorExit("env schema open", 3);
    }
    std::unique_ptr<FILE, FileCloser> stream(::fdopen(fd, "r"));
    if (!stream) {
        ::close(fd);
        toolPerrorExit("schema open", 3);
    }
    std::string text;
    char chunk[4096];
    // Reads in 4096-byte chunks until fread returns 0. ferror below then tells a read error apart
    // from the end of the file.
    for (size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, stream.get())) > 0;) {
        text.append(chunk, n);
    }
    if (std::ferror(stream.get()) != 0) {
        toolPerrorExit("schema open", 3);
    }
    if (nestsTooDeep(text.data(), text.size())) {
        refuseNesting(schemaFile);
    }
    rapidjson::Document schema;
    // The size is passed so that the parse covers exactly the bytes that were read.
    schema.Parse(text.c_str(), text.size());
    if (schema.HasParseError()) {
        ValueGeneric::ParseResultDiag(rapidjson::ParseResult(schema.GetParseError(), schema.GetErrorOffset()),
                                      schemaFile.c_str(), ErrorStream());
        std::exit(2);
    }
    return schema;
}

std::string pointerText(const rapidjson::Pointer& pointer)
{
    rapidjson::StringBuffer buffer;
    pointer.Stringify(buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

EnvironmentText readEnvironmentFile(const std::string& envFile)
{
    EnvironmentText env;
    char* raw = nullptr;
    if (Vantor_util::file_to_buffer(envFile.c_str(), &raw, &env.size) == -1) {
        toolPerrorExit("env open", 3);
    }
    // env.text takes ownership of the buffer before the nesting check, so the buffer is owned even
    // if the check refuses the file.
    env.text.reset(raw);
    if (raw != nullptr && nestsTooDeep(raw, static_cast<size_t>(env.size))) {
        refuseNesting(envFile);
    }
    return env;
}

int checkEnvironmentSchema(const char* programPath, const std::string& envFile, const std::string& schemaFile)
{
    EnvironmentText env = readEnvironmentFile(envFile);
    rapidjson::Document schemaJson = parseSchema(schemaFile);
    rapidjson::SchemaDocument schema(schemaJson);
    rapidjson::SchemaValidator validator(schema);
    rapidjson::Reader reader;
    rapidjson::StringStream input(env.text.get());
    // The Reader sends its parse events straight to the validator. Both the parse result and the
    // validator are checked, because a parse error can stop the input before the validator has
    // seen the whole file.
    rapidjson::ParseResult result = reader.Parse(input, validator);
    if (!result.IsError() && validator.IsValid()) {
        std::fprintf(OutputStream(), "%s environment file \"%s\" conforms to schema\n", programPath,
                     envFile.c_str());
        return 0;
    }
    if (result.IsError()) {
        ValueGeneric::ParseResultDiag(result, envFile.c_str(), ErrorStream());
    }
    if (!validator.IsValid()) {
        toolError("Invalid environment schema pointer: %s\n",
                  pointerText(validator.GetInvalidSchemaPointer()).c_str());
        toolError("Invalid environment schema keyword: %s\n", validator.GetInvalidSchemaKeyword());
        toolError("Invalid environment pointer: %s\n", pointerText(validator.GetInvalidDocumentPointer()).c_str());
    }
    return 2;
}

} // namespace Vantor_cfgmgr
