// SpringBoard's remote shim on the phone: the RSD check-in every lockdown-style service starts
// with, then the interface orientation, which the simulated phone keeps upright. Requests are read
// strictly; one that differs ends the connection naming the field.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>

#include "core/read_write.hpp"

namespace tools::phone::display {

// SpringBoard's number for the upright (portrait) interface.
inline constexpr std::uint64_t kPortrait = 1;

// The orientation SpringBoard reports; none answers without one.
using Orientation = std::function<std::optional<std::uint64_t>()>;

asio::awaitable<void> serveSpringBoard(pelorus::ReadWritePtr stream, Orientation orientation);

}  // namespace tools::phone::display
