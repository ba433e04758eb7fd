/* Hooks lwIP's own files call (LWIP_HOOK_FILENAME): each tunnel is an interface of its own with
 * its own two addresses. */
#ifndef VALTRIC_LWIP_HOOKS_H
#define VALTRIC_LWIP_HOOKS_H

#include "lwip/ip6_addr.h"
#include "lwip/netif.h"

/* The interface that holds `src`, or none. lwIP would take the first interface on the
 * destination's /64, and the tunnels of one process (or a test's two ends) may share one. */
struct netif* valtric_lwip_route_by_source(const ip6_addr_t* src, const ip6_addr_t* dest);

#endif /* VALTRIC_LWIP_HOOKS_H */
