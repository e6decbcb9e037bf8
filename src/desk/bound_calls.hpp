// The page's calls by name: each entry reads its JSON arguments, runs the App
// operation and gives the JSON result. Bad arguments are an error (the page's
// promise is rejected); the operations themselves never fail.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desk/app.hpp"

namespace vez::desk {

using BoundCall = std::function<base::Result<nlohmann::json>(App&, const nlohmann::json& args)>;
using BoundTable = std::map<std::string, BoundCall, std::less<>>;

// Service control, parameter import and page helpers.
const BoundTable& appCalls();

// Runs name from table with args (a JSON array).
base::Result<nlohmann::json> callBound(const BoundTable& table, App& app, std::string_view name,
                                       const nlohmann::json& args);

// Argument readers for table entries: argument i as text or as an integer.
base::Result<std::string> textArg(const nlohmann::json& args, std::size_t i);
base::Result<long> integerArg(const nlohmann::json& args, std::size_t i);

}  // namespace vez::desk
