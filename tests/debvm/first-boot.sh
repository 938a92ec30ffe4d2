#!/bin/sh
# The first boot of a system whose packages were only extracted: installs
# them all with dpkg, which configures each after what it depends on. Every
# file is already in place, so the maintainer scripts run whatever their
# dependencies' state. No service starts meanwhile. A failed first boot is
# made again from the start, so dpkg need not flush each file as it goes.
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d
dpkg --install --force-depends --force-unsafe-io /var/cache/apt/archives/*.deb
dpkg --configure -a
dpkg --audit
rm -f /usr/sbin/policy-rc.d /var/cache/apt/archives/*.deb
# The app image's base, where there is one, the same way in its own root.
if [ -d /root/base ]; then
    mount --bind /dev /root/base/dev
    mount -t proc proc /root/base/proc
    chroot /root/base /bin/sh -c 'dpkg --install --force-depends --force-unsafe-io /var/cache/apt/archives/*.deb &&
        dpkg --configure -a && dpkg --audit && rm -f /var/cache/apt/archives/*.deb'
    umount /root/base/proc /root/base/dev
fi
