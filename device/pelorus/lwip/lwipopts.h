/* lwIP's build options for the tunnel's user-space stack: one stack per process on its own thread
 * with core locking, IPv6 and IPv4 on point-to-point tunnel interfaces, TCP windows large enough
 * for a link with a round trip. */
#ifndef VALTRIC_LWIPOPTS_H
#define VALTRIC_LWIPOPTS_H

/* lwIP's own thread; callers take the core lock. */
#define NO_SYS 0
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define SYS_LIGHTWEIGHT_PROT 1

void sys_check_core_locking(void);
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()
void sys_mark_tcpip_thread(void);
#define LWIP_MARK_TCPIP_THREAD() sys_mark_tcpip_thread()
void sys_lock_tcpip_core(void);
#define LOCK_TCPIP_CORE() sys_lock_tcpip_core()
void sys_unlock_tcpip_core(void);
#define UNLOCK_TCPIP_CORE() sys_unlock_tcpip_core()

/* Memory from the C library, without fixed pools. */
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8

/* Tunnel interfaces only: no links, no address configuration, no chatter. */
#define LWIP_IPV4 1
#define LWIP_IPV6 1
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define LWIP_ICMP 1
#define LWIP_ICMP6 1
#define LWIP_RAW 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define LWIP_IPV6_MLD 0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 0
#define LWIP_IPV6_AUTOCONFIG 0
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 0
#define LWIP_IPV6_DHCP6 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0
#define LWIP_SINGLE_NETIF 0
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_RANDOMIZE_INITIAL_LOCAL_PORTS 1

/* TCP. A segment carries at most the tunnel MTU the host asks for (16000) less 60 bytes; each
 * connection's segments are held to its own tunnel's MTU and to what the peer offers. A receive
 * window and a send buffer of 4 MiB (window scaling) keep 300 MB/s going at 5 ms round trips: a
 * 2 MiB window held downloads there about 15% lower, and a 2 MiB send buffer one upload to about
 * 0.8 of the kernel's. (4 MiB send buffers once stalled uploads, while the tunnel's queue still
 * dropped what overflowed it; it holds the stack back now.) */
#define TCP_MSS 15940
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 7
#define TCP_WND (4 * 1024 * 1024)
#define TCP_SND_BUF (4 * 1024 * 1024)
#define TCP_SND_QUEUELEN 8192
#define TCP_SNDQUEUELOWAT 4096
/* Read by the netconn API only (not built), but checked against 16 bits. */
#define TCP_SNDLOWAT 1024
#define TCP_QUEUE_OOSEQ 1
#define LWIP_TCP_SACK_OUT 1
#define LWIP_TCP_MAX_SACK_NUM 4
#define TCP_TTL 64

/* Checksums: a routine over 64-bit words, and summed while copying where lwIP copies. */
unsigned short valtric_lwip_chksum(const void* data, int length);
#define LWIP_CHKSUM valtric_lwip_chksum
#define LWIP_CHECKSUM_ON_COPY 1

#define LWIP_STATS 0

/* Incoming tunnel packets are handed to lwIP in the buffers they arrived in. */
#define LWIP_SUPPORT_CUSTOM_PBUF 1

/* A packet leaves by the interface that holds its source address. */
#define LWIP_HOOK_FILENAME "lwip_hooks.h"
#define LWIP_HOOK_IP6_ROUTE(src, dest) valtric_lwip_route_by_source((src), (dest))

#endif /* VALTRIC_LWIPOPTS_H */
