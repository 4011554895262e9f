// The values of the page's calls, checked once for the server and the module.
#include "api_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace cli::view {

using nlohmann::json;

bool indexValue(const std::string& text, int64_t* index) {
    *index = -1; // set on every path: GCC at -Os cannot see from_chars set it where it is read
    // from_chars skips no blanks and takes no plus sign. On overflow it reports an error and
    // leaves the -1 in place.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *index);
    // The end pointer must reach the end of the text, or "12a" would count as 12. The last test
    // refuses negative numbers, which from_chars does read.
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size() && *index >= 0;
}

bool objectBody(const std::string& text, json* body, std::string* error) {
    if (text.empty()) {
        *body = json::object();
        return true;
    }
    *body = json::parse(text, nullptr, false);
    // With exceptions turned off, a syntax error comes back as a discarded value. Arrays, numbers
    // and null parse well but are refused here too.
    if (body->is_discarded() || !body->is_object()) {
        *error = "the body is not a JSON object";
        return false;
    }
    return true;
}

// A missing field leaves *out untouched, so the caller can tell "not given" from false. A null
// counts as present and is an error.
bool optionalFlag(const json& body, const char* name, std::optional<bool>* out, std::string* error) {
    if (!body.contains(name)) return true;
    if (!body[name].is_boolean()) {
        *error = std::string(name) + " must be true or false";
        return false;
    }
    *out = body[name].get<bool>();
    return true;
}

namespace {

const char kBadPlane[] = "plane takes {\"axis\": \"x\", \"y\" or \"z\", \"value\": a finite number}";

// Both outputs are written only after both checks pass. The axis becomes 0, 1 or 2 by its distance
// from 'x'.
bool planeOf(const std::string& name, double v, int* axis, float* value) {
    if (name.size() != 1 || (name[0] != 'x' && name[0] != 'y' && name[0] != 'z')) return false;
    // The bound is the largest finite float; a larger double would not fit the cast below.
    if (!std::isfinite(v) || std::fabs(v) > 3.4028234663852886e38) return false;
    *axis = name[0] - 'x';
    *value = static_cast<float>(v);
    return true;
}

} // namespace

bool planeValue(const json& plane, int* axis, float* value, std::string* error) {
    // The type tests must come before the get calls, which throw on a value of another type.
    if (plane.is_object() && plane.contains("axis") && plane["axis"].is_string() && plane.contains("value") &&
        plane["value"].is_number() &&
        planeOf(plane["axis"].get<std::string>(), plane["value"].get<double>(), axis, value))
        return true;
    *error = kBadPlane;
    return false;
}

bool planeQuery(const std::string& axis, const std::string& value, int* a, float* v, std::string* error) {
    char* end = nullptr;
    const double number = value.empty() ? 0 : std::strtod(value.c_str(), &end);
    // strtod is not called for an empty value and end stays null, so emptiness is tested first.
    // "0.5x" fails because end stops at the x.
    if (!value.empty() && *end == '\0' && planeOf(axis, number, a, v)) return true;
    *error = "axis takes x, y or z and value a finite number";
    return false;
}

bool pickBody(const json& body, PickCall* call, std::string* error) {
    *call = PickCall{};
    // A plane takes precedence: face and side are then not looked at, even if present.
    if (body.contains("plane")) {
        call->byPlane = true;
        return planeValue(body["plane"], &call->axis, &call->value, error);
    }
    // The number must be written as an integer, so 1.0 is refused, as is a negative one.
    if (!body.contains("face") || !body["face"].is_number_integer() || body["face"].get<int64_t>() < 0) {
        *error = "face takes a face number from 0, or plane an axis and a value";
        return false;
    }
    call->face = body["face"].get<int64_t>();
    std::optional<bool> side;
    if (!optionalFlag(body, "side", &side, error)) return false;
    call->side = side.value_or(false);
    return true;
}

} // namespace cli::view
