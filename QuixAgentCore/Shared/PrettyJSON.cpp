#include "Shared/PrettyJSON.h"

namespace quix {

namespace {

void newline(std::string& out, std::size_t level)
{
    out += '\n';
    out.append(2 * level, ' ');
}

void write(const JSON& value, std::size_t level, std::string& out)
{
    if (const JSON::Array* elements = value.arrayIfAny()) {
        if (elements->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const JSON& element : *elements) {
            if (!first)
                out += ',';
            first = false;
            newline(out, level + 1);
            write(element, level + 1, out);
        }
        newline(out, level);
        out += ']';
        return;
    }
    if (const JSONObject* members = value.objectIfAny()) {
        if (members->empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const JSONMember& member : *members) {
            if (!first)
                out += ',';
            first = false;
            newline(out, level + 1);
            JSON::encodeInto(JSON(member.key), out);
            out += " : ";
            write(member.value, level + 1, out);
        }
        newline(out, level);
        out += '}';
        return;
    }
    JSON::encodeInto(value, out);
}

} // namespace

std::string prettyPrintedJSON(const JSON& value)
{
    std::string out;
    write(value, 0, out);
    return out;
}

} // namespace quix
