#!/usr/bin/env python3
"""scripts/package makes the Debian package; its contents, the programs in it
(run from an extracted copy under a temporary HOME), its desktop entry and
AppStream metainfo and the whole package pass Debian's checkers."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get("KOVIXPC_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))
ICON_SIZES = (16, 24, 32, 48, 64, 72, 80, 96, 128, 256)


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def build_package():
    """Runs scripts/package; the package's path is its last line of output."""
    result = run([os.path.join(SOURCE_DIR, "scripts", "package")], cwd=SOURCE_DIR)
    check(result.returncode == 0, "scripts/package failed (%d):\n%s" % (result.returncode, result.stderr[-6000:]))
    lines = result.stdout.strip().splitlines()
    check(lines, "scripts/package printed nothing")
    deb = os.path.join(SOURCE_DIR, lines[-1])
    check(os.path.isfile(deb), "scripts/package printed %r, which is no file" % lines[-1])
    return deb


def field(deb, name):
    return run(["dpkg-deb", "--field", deb, name], check=True).stdout.strip()


def check_contents(deb, version):
    listing = run(["dpkg-deb", "--contents", deb], check=True).stdout.splitlines()
    entries = {}
    for line in listing:
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        entries[path.split(" -> ")[0].lstrip(".")] = (mode, owner)
    expected = ["/usr/bin/kovixpc", "/usr/bin/kovixpc-store", "/usr/share/applications/kovixpc.desktop",
                "/usr/share/metainfo/tw.kovixpc.kovixpc.metainfo.xml", "/usr/share/man/man1/kovixpc.1.gz",
                "/usr/share/man/man1/kovixpc-store.1.gz", "/usr/share/doc/kovixpc/copyright",
                "/usr/share/icons/hicolor/scalable/apps/kovixpc.svg"]
    expected += ["/usr/share/icons/hicolor/%dx%d/apps/kovixpc.png" % (s, s) for s in ICON_SIZES]
    missing = [path for path in expected if path not in entries]
    check(not missing, "missing from the package: %s" % missing)
    for program in ("/usr/bin/kovixpc", "/usr/bin/kovixpc-store"):
        check(entries[program] == ("-rwxr-xr-x", "root/root"), "%s is %s" % (program, entries[program]))
    not_root = [path for path, (_mode, owner) in entries.items() if owner != "root/root"]
    check(not not_root, "files not owned by root: %s" % not_root)
    check(os.path.basename(deb) == "kovixpc_%s_amd64.deb" % version, "package file name %s" % deb)


def check_programs(root, version, tmp):
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    env.pop("KOVIXPC_PORTAL_BASE", None)
    result = run([os.path.join(root, "usr/bin/kovixpc"), "--version"], env=env, cwd=tmp)
    check(result.returncode == 0 and result.stdout == version + "\n",
          "kovixpc --version: %d %r %r" % (result.returncode, result.stdout, result.stderr))
    result = run([os.path.join(root, "usr/bin/kovixpc-store"), "list"], env=env, cwd=tmp)
    check(result.returncode == 0 and result.stdout == "",
          "kovixpc-store list on an empty store: %d %r %r" % (result.returncode, result.stdout, result.stderr))


def check_metadata(root, deb, version):
    desktop = os.path.join(root, "usr/share/applications/kovixpc.desktop")
    result = run(["desktop-file-validate", desktop])
    check(result.returncode == 0 and not result.stdout.strip() and not result.stderr.strip(),
          "desktop-file-validate:\n%s%s" % (result.stdout, result.stderr))

    metainfo = os.path.join(root, "usr/share/metainfo/tw.kovixpc.kovixpc.metainfo.xml")
    result = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
    check(result.returncode == 0 and re.search(r"Validation was successful\.\s*$", result.stdout),
          "appstreamcli validate:\n%s%s" % (result.stdout, result.stderr))
    with open(metainfo, encoding="utf-8") as f:
        text = f.read()
    for element in ('<name xml:lang="zh_TW">', '<summary xml:lang="zh_TW">', '<release version="%s"' % version):
        check(element in text, "the metainfo has no %s" % element)

    with open(os.path.join(root, "usr/share/doc/kovixpc/copyright"), encoding="utf-8") as f:
        check(f.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
              "the copyright file is not in the machine-readable format")
    for page in ("kovixpc.1.gz", "kovixpc-store.1.gz"):
        with gzip.open(os.path.join(root, "usr/share/man/man1", page), "rt", encoding="utf-8") as f:
            check("\n.SH EXIT STATUS\n" in f.read(), "%s has no exit statuses" % page)

    # Every error and warning lintian knows of; its informational notes are printed only.
    result = run(["lintian", "--fail-on", "error,warning", "--info", deb])
    print("lintian:\n%s" % (result.stdout.strip() or "(nothing to report)"))
    check(result.returncode == 0, "lintian (%d):\n%s%s" % (result.returncode, result.stdout, result.stderr))


def check_control(deb):
    depends = field(deb, "Depends")
    # Taken from the binaries: the libraries they link against, with versions.
    for package in ("libc6 (>=", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libssl3", "libcurl4"):
        check(package in depends, "Depends lacks %s: %s" % (package, depends))


def main():
    tmp = tempfile.mkdtemp(prefix="kovixpc-package-")
    try:
        deb = build_package()
        version = field(deb, "Version")
        check(re.fullmatch(r"\d+\.\d+\.\d+\.\d{10}", version), "package version %r" % version)
        check_contents(deb, version)
        check_control(deb)
        root = os.path.join(tmp, "root")
        run(["dpkg-deb", "--extract", deb, root], check=True)
        check_programs(root, version, tmp)
        check_metadata(root, deb, version)
        print("package: passed (%s, %d bytes)" % (os.path.basename(deb), os.path.getsize(deb)))
        return 0
    except TestFailure as failure:
        print("package: FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
