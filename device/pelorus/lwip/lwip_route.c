#include "lwip_hooks.h"

struct netif* valtric_lwip_route_by_source(const ip6_addr_t* src, const ip6_addr_t* dest) {
  struct netif* netif;
  s8_t i;
  LWIP_UNUSED_ARG(dest);
  if (src == NULL || ip6_addr_isany(src)) return NULL;
  NETIF_FOREACH(netif) {
    if (!netif_is_up(netif) || !netif_is_link_up(netif)) continue;
    for (i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++)
      if (ip6_addr_isvalid(netif_ip6_addr_state(netif, i)) && ip6_addr_cmp_zoneless(src, netif_ip6_addr(netif, i)))
        return netif;
  }
  return NULL;
}
