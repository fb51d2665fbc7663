#!/bin/sh
# Runs a command in private mount, IPC, network and PID namespaces, with
# tmpfs over /tmp and /dev/shm and copy-on-write overlays over /etc, /var,
# /root, /opt and /usr/local: whatever a test writes to the installer's fixed
# paths (/tmp, /root/.cadrelle, /var/log/orvik, the product's /usr/local/orp,
# the package database, shared memory, ports) stays inside, and what earlier
# runs left in the installer's log and cache directories is not seen.
set -e
if [ "$1" != "--inside" ]; then
    exec unshare --mount --ipc --net --pid --fork --mount-proc -- /bin/sh "$0" --inside "$@"
fi
shift
mount --make-rprivate /
mount -t tmpfs -o mode=0755 nsrun /mnt
for d in etc var root opt usr/local; do
    mkdir -p /mnt/$d/upper /mnt/$d/work
done
# The installer's log and cache directories start out absent, as on a machine
# that never ran it: a whiteout (a 0/0 character device in the upper layer)
# hides whatever earlier runs left there, and a test may still remove or
# replace them.
for d in log/orvik cache/tessaline_installer; do
    mkdir -p "$(dirname /mnt/var/upper/$d)"
    mknod /mnt/var/upper/$d c 0 0
done
for d in etc var root opt usr/local; do
    mount -t overlay overlay -o lowerdir=/$d,upperdir=/mnt/$d/upper,workdir=/mnt/$d/work /$d
done
# A checkout or build directory under /tmp (CI may clone there) must stay
# visible: keep it aside before /tmp is covered, then bind it back.
kept=""
n=0
for d in "$(cd "$(dirname "$0")/.." && pwd)" "$PWD"; do
    case "$d/" in
        /tmp/*)
            n=$((n + 1))
            mkdir -p /mnt/keep$n
            mount --bind "$d" /mnt/keep$n
            kept="$kept $n:$d"
            ;;
    esac
done
mount -t tmpfs -o mode=1777 nsrun-tmp /tmp
for k in $kept; do
    mkdir -p "${k#*:}"
    mount --bind "/mnt/keep${k%%:*}" "${k#*:}"
done
mount -t tmpfs -o mode=1777 nsrun-shm /dev/shm
ip link set lo up 2>/dev/null || true
exec "$@"
