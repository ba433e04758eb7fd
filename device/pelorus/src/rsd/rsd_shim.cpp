#include "rsd/rsd_service.hpp"

namespace pelorus::rsd {

asio::awaitable<Pelorus> open_rsd_shim(ReadWritePtr stream) {
  Pelorus connection(std::move(stream), std::string());
  co_await connection.rsd_checkin();
  co_return connection;
}

}  // namespace pelorus::rsd
