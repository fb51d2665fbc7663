#!/bin/sh
# Runs a command in private mount, IPC, network and PID namespaces, with
# tmpfs over /tmp and /dev/shm and copy-on-write overlays over /etc, /var,
# /root and /opt: whatever a test writes to the installer's fixed paths
# (/tmp, /root/.cadrelle, /var/log/orvik, shared memory, ports) stays inside.
set -e
if [ "$1" != "--inside" ]; then
    exec unshare --mount --ipc --net --pid --fork --mount-proc -- /bin/sh "$0" --inside "$@"
fi
shift
mount --make-rprivate /
mount -t tmpfs -o mode=0755 nsrun /mnt
for d in etc var root opt; do
    mkdir -p /mnt/$d/upper /mnt/$d/work
    mount -t overlay overlay -o lowerdir=/$d,upperdir=/mnt/$d/upper,workdir=/mnt/$d/work /$d
done
mount -t tmpfs -o mode=1777 nsrun-tmp /tmp
mount -t tmpfs -o mode=1777 nsrun-shm /dev/shm
ip link set lo up 2>/dev/null || true
exec "$@"
