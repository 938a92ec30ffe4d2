#!/usr/bin/python3
"""Checks ha-app/ as Home Assistant's app linter would, as far as that can
be done offline: every required key, valid schema types, every default
valid under its schema, a translation for each option, the files an app
needs, and versions in step with the Debian package's. Prints each fault;
exits 1 when there is any."""
import os
import re
import sys

import yaml

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.join(TOP, "ha-app")
APP = os.path.join(REPO, "irbeam")
ARCHES = {"aarch64", "amd64", "armhf", "armv7", "i386"}
TYPE = re.compile(r"^(str|bool|email|url|password|port|device(\(.*\))?|"
                  r"int(\((-?\d+)?,(-?\d+)?\))?|float(\((-?[\d.]+)?,(-?[\d.]+)?\))?|"
                  r"match\((.+)\)|list\(([^|()]+(\|[^|()]+)*)\))(\?)?$")
faults = []


def fault(text):
    faults.append(text)


def load(path):
    with open(path, encoding="utf-8") as f:
        return yaml.safe_load(f)


def valid(value, kind):
    """Whether an option's value is one that its schema type takes."""
    m = TYPE.match(kind)
    base = m.group(1)
    if base.startswith("int"):
        low, high = m.group(4), m.group(5)
        return (isinstance(value, int) and not isinstance(value, bool) and
                (low is None or value >= int(low)) and (high is None or value <= int(high)))
    if base.startswith("float"):
        low, high = m.group(7), m.group(8)
        return (isinstance(value, (int, float)) and not isinstance(value, bool) and
                (low is None or value >= float(low)) and (high is None or value <= float(high)))
    if base.startswith("list("):
        return value in m.group(10).split("|")
    if base.startswith("match("):
        return isinstance(value, str) and re.fullmatch(m.group(9), value) is not None
    if base == "bool":
        return isinstance(value, bool)
    if base == "port":
        return isinstance(value, int) and 1 <= value <= 65535
    return isinstance(value, str)


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(irbeam VERSION ([0-9.]+)", f.read()).group(1)


def main():
    repo = load(os.path.join(REPO, "repository.yaml"))
    for key in ("name", "url", "maintainer"):
        if not repo.get(key):
            fault("repository.yaml: no %s" % key)
    config = load(os.path.join(APP, "config.yaml"))
    for key in ("name", "version", "slug", "description", "arch"):
        if key not in config:
            fault("config.yaml: no %s" % key)
    if not isinstance(config.get("version"), str):
        fault("config.yaml: version must be a quoted string")
    if config.get("version") != project_version():
        fault("config.yaml: version %s, the package's %s" % (config.get("version"),
                                                             project_version()))
    if config.get("slug") != "irbeam":
        fault("config.yaml: slug must be irbeam")
    if not set(config.get("arch", [])) <= ARCHES:
        fault("config.yaml: an unknown arch in %s" % config.get("arch"))
    if config.get("startup") not in ("initialize", "system", "services", "application", "once"):
        fault("config.yaml: startup %s" % config.get("startup"))
    if config.get("boot") not in ("auto", "manual", "manual_only"):
        fault("config.yaml: boot %s" % config.get("boot"))
    if config.get("privileged") or config.get("host_network") or config.get("full_access"):
        fault("config.yaml: more access than the bridge needs")
    if config.get("apparmor") is not True:
        fault("config.yaml: apparmor must be on")
    schema, options = config.get("schema", {}), config.get("options", {})
    for key, kind in schema.items():
        if not isinstance(kind, str) or not TYPE.match(kind):
            fault("config.yaml: schema %s: no such type %r" % (key, kind))
        elif key not in options and not kind.endswith("?"):
            fault("config.yaml: option %s is required but has no default" % key)
    for key, value in options.items():
        if key not in schema:
            fault("config.yaml: option %s has no schema" % key)
        elif TYPE.match(schema[key]) and not valid(value, schema[key]):
            fault("config.yaml: the default of %s, %r, is not a %s" % (key, value, schema[key]))
    build = load(os.path.join(APP, "build.yaml"))
    froms = build.get("build_from", {})
    if set(froms) != set(config.get("arch", [])):
        fault("build.yaml: build_from for %s, arch %s" % (sorted(froms), config.get("arch")))
    for arch, image in froms.items():
        if "debian:bookworm" not in image:
            fault("build.yaml: %s builds from %s, not Debian 12" % (arch, image))
    names = load(os.path.join(APP, "translations", "en.yaml")).get("configuration", {})
    if set(names) != set(schema):
        fault("translations/en.yaml: %s" % sorted(set(names) ^ set(schema)))
    for name in ("Dockerfile", "run.sh", "DOCS.md", "CHANGELOG.md", "apparmor.txt", "icon.png",
                 "logo.png", "SHA256SUMS"):
        if not os.path.isfile(os.path.join(APP, name)):
            fault("ha-app/irbeam/%s is missing" % name)
    with open(os.path.join(APP, "Dockerfile"), encoding="utf-8") as f:
        docker = f.read()
    if "ARG BUILD_FROM" not in docker or "FROM ${BUILD_FROM}" not in docker:
        fault("Dockerfile: its base must be the BUILD_FROM argument")
    with open(os.path.join(APP, "CHANGELOG.md"), encoding="utf-8") as f:
        if "## " + project_version() not in f.read():
            fault("CHANGELOG.md: nothing for %s" % project_version())
    with open(os.path.join(APP, "apparmor.txt"), encoding="utf-8") as f:
        if "profile irbeam " not in f.read():
            fault("apparmor.txt: no profile named for the slug")
    for text in faults:
        print("ha-app: " + text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
