#!/usr/bin/python3
"""Checks an app repository that scripts/ha-app-repository.sh wrote, as
Home Assistant's Supervisor checks one when a user adds it and installs the
app: the store's repository check (repository.yaml at the root, its name and
address), the app's configuration schema with the deprecations that the
Supervisor warns about, its options validator on the defaults, the
translations' schema, the build (a Dockerfile, no build.yaml) and the
AppArmor profile's one name; then what this app needs beyond that: the
version in step with the project's, a package for each architecture with
its checksum, the devices that the start script takes, a translation for
each option. Prints each fault or warning; exits 1 when there is any.
  ha-app-lint.py OUTDIR"""
import hashlib
import os
import re
import sys
from urllib.parse import urlparse

import yaml

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARCHES = {"aarch64", "amd64", "armhf", "armv7", "i386"}
DEPRECATED_ARCHES = {"armhf", "armv7", "i386"}
PACKAGE_ARCH = {"aarch64": "arm64", "amd64": "amd64"}
STARTUPS = {"initialize", "system", "services", "application", "once"}
BOOTS = {"auto", "manual", "manual_only"}
SLUG = re.compile(r"^[-_.A-Za-z0-9]+$")
SERVICE = re.compile(r"^(mqtt|mysql):(provide|want|need)$")
BOOLEANS = ("init", "advanced", "ingress", "ingress_stream", "panel_admin", "host_network",
            "host_pid", "host_ipc", "host_uts", "host_dbus", "udev", "apparmor", "full_access",
            "audio", "video", "gpio", "usb", "uart", "devicetree", "kernel_modules", "realtime",
            "hassio_api", "homeassistant_api", "stdin", "legacy", "docker_api", "auth_api",
            "journald")
# The option types that the Supervisor's validator knows, with their ranges.
ELEMENT = re.compile(r"^(?:|bool|email|url|port|device(?:\((subsystem=[a-z]+)\))?"
                     r"|str(?:\((\d+)?,(\d+)?\))?|password(?:\((\d+)?,(\d+)?\))?"
                     r"|int(?:\((?P<imin>\d+)?,(?P<imax>\d+)?\))?"
                     r"|float(?:\((?P<fmin>[\d.]+)?,(?P<fmax>[\d.]+)?\))?"
                     r"|match\((?P<match>.*)\)|list\((?P<list>.+)\))\??$")
faults = []


def fault(text):
    faults.append(text)


def load(path):
    with open(path, encoding="utf-8") as f:
        return yaml.safe_load(f)


def is_url(value):
    if not isinstance(value, str):
        return False
    parts = urlparse(value)
    return parts.scheme in ("http", "https") and bool(parts.netloc)


def in_range(number, low, high):
    return (low is None or number >= float(low)) and (high is None or number <= float(high))


def option_fault(kind, value):
    """What the options validator says of a value under its type, or None."""
    m = ELEMENT.match(kind)
    base = kind.rstrip("?")
    if isinstance(value, (dict, list)) or value is None:
        return "not a single value"
    if base.startswith("int"):
        if isinstance(value, bool) or not isinstance(value, int):
            return "not a whole number"
        return None if in_range(value, m.group("imin"), m.group("imax")) else "out of range"
    if base.startswith("float"):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return "not a number"
        return None if in_range(value, m.group("fmin"), m.group("fmax")) else "out of range"
    if base == "bool":
        return None if isinstance(value, bool) else "not true or false"
    if base == "port":
        ok = isinstance(value, int) and not isinstance(value, bool) and 1 <= value <= 65535
        return None if ok else "not a port"
    if base == "url":
        return None if is_url(value) else "not an address"
    if base.startswith("match("):
        return None if re.match(m.group("match"), str(value)) else "does not match"
    if base.startswith("list("):
        return None if str(value) in m.group("list").split("|") else "not one of the list"
    return None


def check_repository(out):
    path = os.path.join(out, "repository.yaml")
    if not os.path.isfile(path):
        fault("no repository.yaml at the root: the store refuses the repository")
        return
    repo = load(path)
    if not isinstance(repo, dict) or not isinstance(repo.get("name"), str):
        fault("repository.yaml: no name")
        return
    if "url" in repo and not is_url(repo["url"]):
        fault("repository.yaml: url %r is not an address" % repo["url"])
    if "maintainer" in repo and not isinstance(repo["maintainer"], str):
        fault("repository.yaml: maintainer is not text")


def check_deprecations(config):
    if config.get("startup") in ("before", "after"):
        fault("config.yaml: startup %s is deprecated" % config["startup"])
    for key in ("auto_uart", "codenotary", "snapshot", "snapshot_exclude", "snapshot_pre",
                "snapshot_post"):
        if key in config:
            fault("config.yaml: %s is deprecated" % key)
    if any(":" in str(d) for d in config.get("devices", [])):
        fault("config.yaml: devices in the deprecated DEVICE:DEVICE:RIGHTS form")
    if "tmpfs" in config and not isinstance(config["tmpfs"], bool):
        fault("config.yaml: tmpfs in the deprecated form; it is only true or false")
    old = sorted(set(config.get("arch", [])) & DEPRECATED_ARCHES)
    if old:
        fault("config.yaml: arch uses deprecated values %s" % old)
    if config.get("full_access") and config.get("devices"):
        fault("config.yaml: full access beside selected devices")


def check_schema(config):
    for key in ("name", "version", "slug", "description", "arch"):
        if key not in config:
            fault("config.yaml: no %s" % key)
    for key in ("name", "version", "description"):
        if key in config and not isinstance(config[key], str):
            fault("config.yaml: %s must be text (a version in quotes)" % key)
    if not SLUG.match(str(config.get("slug", ""))):
        fault("config.yaml: slug %r" % config.get("slug"))
    if not isinstance(config.get("arch"), list) or not set(config["arch"]) <= ARCHES:
        fault("config.yaml: an unknown arch in %s" % config.get("arch"))
    if "url" in config and not is_url(config["url"]):
        fault("config.yaml: url %r is not an address" % config["url"])
    if config.get("startup", "application") not in STARTUPS | {"before", "after"}:
        fault("config.yaml: startup %s" % config.get("startup"))
    if config.get("boot", "auto") not in BOOTS:
        fault("config.yaml: boot %s" % config.get("boot"))
    for key in BOOLEANS:
        if key in config and not isinstance(config[key], bool):
            fault("config.yaml: %s must be true or false" % key)
    if "homeassistant" in config and not isinstance(config["homeassistant"], str):
        fault("config.yaml: homeassistant must be a version in quotes")
    if not all(isinstance(d, str) for d in config.get("devices", [])):
        fault("config.yaml: devices must be paths")
    for service in config.get("services", []):
        if not SERVICE.match(str(service)):
            fault("config.yaml: service %r" % service)
    if "image" in config:
        fault("config.yaml: image names a registry this project does not publish to")
    schema = config.get("schema", {})
    for key, kind in schema.items():
        if not isinstance(kind, str) or not ELEMENT.match(kind):
            fault("config.yaml: schema %s: no such type %r" % (key, kind))


def check_options(config):
    """The options validator on the defaults, as on the first start."""
    schema, options = config.get("schema", {}), config.get("options", {})
    for key, value in options.items():
        if key not in schema:
            fault("config.yaml: option %s does not exist in the schema" % key)
        elif isinstance(schema[key], str) and ELEMENT.match(schema[key]):
            why = option_fault(schema[key], value)
            if why:
                fault("config.yaml: the default of %s, %r: %s (%s)" % (key, value, why,
                                                                      schema[key]))
    for key, kind in schema.items():
        if key not in options and not str(kind).endswith("?"):
            fault("config.yaml: missing option %s: required, with no default" % key)


def check_translations(app, schema):
    folder = os.path.join(app, "translations")
    for name in sorted(os.listdir(folder)):
        data = load(os.path.join(folder, name)) or {}
        names = data.get("configuration", {})
        for key, entry in names.items():
            if not isinstance(entry, dict) or not isinstance(entry.get("name"), str):
                fault("translations/%s: %s has no name" % (name, key))
            elif not isinstance(entry.get("description", ""), (str, type(None))):
                fault("translations/%s: %s's description is not text" % (name, key))
        if name == "en.yaml" and set(names) != set(schema):
            fault("translations/en.yaml: %s" % sorted(set(names) ^ set(schema)))


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(irbeam VERSION ([0-9.]+)", f.read()).group(1)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def check_build(app, config):
    for name in ("build.yaml", "build.yml", "build.json"):
        if os.path.exists(os.path.join(app, name)):
            fault("%s is deprecated: the Dockerfile holds the build's parameters" % name)
    for name in ("Dockerfile", "run.sh", "README.md", "DOCS.md", "CHANGELOG.md", "apparmor.txt",
                 "icon.png", "logo.png", "SHA256SUMS"):
        if not os.path.isfile(os.path.join(app, name)):
            fault("irbeam/%s is missing" % name)
    docker = read(os.path.join(app, "Dockerfile"))
    base = re.search(r"^ARG BUILD_FROM=(\S+)$", docker, re.M)
    if not base or "debian:bookworm" not in base.group(1) or "FROM ${BUILD_FROM}" not in docker:
        fault("Dockerfile: its base must be the BUILD_FROM argument, Debian 12 by default")
    if "http://" in docker or "https://" in docker:
        fault("Dockerfile: fetches something other than Debian's packages")
    sums = {}
    for line in read(os.path.join(app, "SHA256SUMS")).splitlines():
        digest, name = line.split(None, 1)
        sums[name.lstrip("*")] = digest
    for arch in config.get("arch", []):
        deb = "irbeam_%s_%s.deb" % (config.get("version"), PACKAGE_ARCH.get(arch, arch))
        path = os.path.join(app, deb)
        if not os.path.isfile(path):
            fault("irbeam/%s is missing: the %s build has no package" % (deb, arch))
            continue
        with open(path, "rb") as f:
            if sums.get(deb) != hashlib.sha256(f.read()).hexdigest():
                fault("SHA256SUMS: no right checksum for %s" % deb)


def check_app(app):
    config = load(os.path.join(app, "config.yaml"))
    check_schema(config)
    check_deprecations(config)
    check_options(config)
    check_translations(app, config.get("schema", {}))
    check_build(app, config)
    if config.get("version") != project_version():
        fault("config.yaml: version %s, the project's %s" % (config.get("version"),
                                                             project_version()))
    if config.get("privileged") or config.get("host_network") or config.get("full_access"):
        fault("config.yaml: more access than the bridge needs")
    if config.get("apparmor") is not True:
        fault("config.yaml: apparmor must be on")
    if "## " + str(config.get("version")) not in read(os.path.join(app, "CHANGELOG.md")):
        fault("CHANGELOG.md: nothing for %s" % config.get("version"))
    names = re.findall(r"^profile ([^ ]+)", read(os.path.join(app, "apparmor.txt")), re.M)
    if names != [config.get("slug")]:
        fault("apparmor.txt: profiles %s; the Supervisor renames exactly one, the slug's" % names)
    mapped = re.search(r'^mapped="([^"]*)"$', read(os.path.join(app, "run.sh")), re.M)
    if not mapped or mapped.group(1).split() != config.get("devices", []):
        fault("run.sh: the devices it takes are not those that config.yaml maps")
    for key in ("lirc_device", "lirc_receiver"):
        kind = config.get("schema", {}).get(key, "")
        choices = ELEMENT.match(kind).group("list") if ELEMENT.match(kind) else None
        if not choices or choices.split("|") != ["auto", "none"] + config.get("devices", []):
            fault("config.yaml: %s offers other devices than the app maps" % key)


def main():
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[-1].strip())
        return 2
    out = sys.argv[1]
    check_repository(out)
    apps = [d for d in sorted(os.listdir(out)) if os.path.isfile(os.path.join(out, d,
                                                                                "config.yaml"))]
    if apps != ["irbeam"]:
        fault("the repository holds apps %s, not irbeam alone" % apps)
    else:
        check_app(os.path.join(out, "irbeam"))
    for text in faults:
        print("ha-app: " + text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
