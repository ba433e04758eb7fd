#!/bin/bash
# Runs inside a fresh network, mount and PID namespace (see avahi_namespace.hpp): a system bus
# of its own at $1/bus and an avahi-daemon on it, over a bridge br0 (192.0.2.1/24,
# 2001:db8::1/64) with one veth port. Writes "ready" to standard error once the daemon serves,
# then stays until killed; the namespace's processes end with it.
set -eu
dir=$1
mount -t tmpfs none /run/avahi-daemon 2>/dev/null || { mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon; }
mount -t sysfs none /sys
ip link set lo up
ip link add br0 type bridge
ip link add d0 type veth peer name d1
ip link set d0 master br0
for link in d0 d1 br0; do ip link set "$link" up; done
ip addr add 192.0.2.1/24 dev br0
ip -6 addr add 2001:db8::1/64 dev br0 nodad
cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat > "$dir/avahi.conf" <<CONF
[server]
host-name=valtric-test
use-ipv4=yes
allow-interfaces=br0
use-ipv6=yes
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
dbus-daemon --config-file="$dir/bus.conf" --fork
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title > "$dir/avahi.log" 2>&1 &
for _ in $(seq 200); do
  grep -q "Server startup complete" "$dir/avahi.log" && { echo ready >&2; exec sleep infinity; }
  kill -0 $! 2>/dev/null || break
  sleep 0.05
done
cat "$dir/avahi.log" >&2
echo "avahi-daemon did not start" >&2
exit 1
