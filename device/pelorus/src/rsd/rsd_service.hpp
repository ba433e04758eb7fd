// The interface of every client type that is opened through RSD.
#pragma once

#include <asio/awaitable.hpp>

#include <concepts>
#include <string_view>

#include "connection/pelorus.hpp"
#include "core/read_write.hpp"

namespace pelorus::rsd {

// `T::kRsdServiceName` names the service in the RSD table, and
// `static asio::awaitable<T> T::from_stream(ReadWritePtr)` builds the client on a connected stream.
template <class T>
concept RsdService = requires(ReadWritePtr stream) {
  { T::kRsdServiceName } -> std::convertible_to<std::string_view>;
  { T::from_stream(std::move(stream)) } -> std::same_as<asio::awaitable<T>>;
};

// The second `from_stream` pattern: a lockdown-style service published through RSD
// (a name ending in ".shim.remote"), ready once its RSD check-in has succeeded.
asio::awaitable<Pelorus> open_rsd_shim(ReadWritePtr stream);

}  // namespace pelorus::rsd
