// The values the page's calls carry, checked alike by the view's server and
// by the static page's module: a face number in a query, a JSON object body,
// its flags, a pick and a plane.
#ifndef PARVILUNE_VIEW_API_VALUES_H
#define PARVILUNE_VIEW_API_VALUES_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace cli::view {

// A number from 0 in a query: digits only, at most what an int64 holds.
bool indexValue(const std::string& text, int64_t* index);

// The JSON object of a request body; an empty body is an empty object.
bool objectBody(const std::string& text, nlohmann::json* body, std::string* error);

// A field of the body that must be a boolean when present.
bool optionalFlag(const nlohmann::json& body, const char* name, std::optional<bool>* out, std::string* error);

// A plane as {"axis": "x", "value": 0.5}: an axis x, y or z and a finite
// number within the float range.
bool planeValue(const nlohmann::json& plane, int* axis, float* value, std::string* error);
// The same from a query's axis=x&value=0.5.
bool planeQuery(const std::string& axis, const std::string& value, int* a, float* v, std::string* error);

// What POST /api/pick asks for: {"face": N, "side": b} or {"plane": {...}}.
struct PickCall {
    bool byPlane = false;
    int64_t face = 0;
    bool side = false;
    int axis = -1;
    float value = 0;
};
bool pickBody(const nlohmann::json& body, PickCall* call, std::string* error);

} // namespace cli::view

#endif
