// What the stand-in desktop does for each operation a process can ask for.
#pragma once

#include <map>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/server/client_connection.hpp"

namespace tools::desktop {

// The value of the reply; throws BadRequest to refuse the request.
using RequestHandler = nlohmann::json (*)(ClientConnection& process, const nlohmann::json& request);

// Every operation of the wire by its name.
const std::map<std::string_view, RequestHandler>& requestHandlers();

}  // namespace tools::desktop
