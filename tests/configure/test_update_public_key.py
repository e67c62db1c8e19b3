#!/usr/bin/env python3
"""KOVIXPC_UPDATE_PUBLIC_KEY at configure time: each file that is not an
Ed25519 public key stops the configure with its message; a good key is
compiled into the one source file that holds it, which gives it back as PEM."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get("KOVIXPC_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
GENERATOR = os.environ.get("KOVIXPC_CMAKE_GENERATOR", "Ninja")


def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def public_key(folder, name, *algorithm):
    private = os.path.join(folder, name + ".private.pem")
    public = os.path.join(folder, name + ".pem")
    openssl("genpkey", *algorithm, "-out", private)
    openssl("pkey", "-in", private, "-pubout", "-out", public)
    return private, public


def configure(folder, key):
    build = tempfile.mkdtemp(dir=folder, prefix="build-")
    # The lightest configure that still reaches the key: no client, tests or benchmarks.
    done = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build, "-G", GENERATOR,
                           "-DKOVIXPC_GUI=OFF", "-DKOVIXPC_TESTS=OFF", "-DKOVIXPC_BENCH=OFF",
                           "-DKOVIXPC_UPDATE_PUBLIC_KEY=" + key],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    return done.returncode, " ".join(done.stdout.split()), build


def compiled_key(folder, build):
    """Builds the key's object file as the build would, links it to a program
    that prints CompiledUpdatePublicKey(), and returns what it prints."""
    target = "CMakeFiles/kovixcore.dir/src/update/update_public_key.cpp.o"
    subprocess.run(["cmake", "--build", build, "--target", target], check=True, stdout=subprocess.DEVNULL)
    main = write(folder, "print_key.cpp", '#include <cstdio>\n#include "update/update_public_key.h"\n'
                 'int main() { std::fputs(CompiledUpdatePublicKey().c_str(), stdout); }\n')
    program = os.path.join(folder, "print_key")
    subprocess.run(["c++", "-std=c++20", "-I", os.path.join(SOURCE_DIR, "src"), main,
                    os.path.join(build, target), "-o", program], check=True)
    return subprocess.run([program], check=True, stdout=subprocess.PIPE, text=True).stdout


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        ed_private, ed_public = public_key(folder, "ed25519", "-algorithm", "ed25519")
        _, x25519 = public_key(folder, "x25519", "-algorithm", "x25519")
        _, rsa = public_key(folder, "rsa", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024")
        _, ec = public_key(folder, "ec", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:P-256")
        with open(ed_public) as f:
            good_pem = f.read()
        der_base64 = "".join(good_pem.splitlines()[1:-1])
        os.mkdir(os.path.join(folder, "a-folder"))

        refused = "not an Ed25519 public key"
        cases = [
            ("missing file", os.path.join(folder, "missing.pem"), "cannot read the file"),
            ("a folder", os.path.join(folder, "a-folder"), "cannot read the file"),
            ("empty file", write(folder, "empty.pem", ""), "not a PEM public key"),
            ("not PEM", write(folder, "text.pem", "just some text\n"), "not a PEM public key"),
            ("the private key", ed_private, "the file holds a private key"),
            ("RSA public key", rsa, refused),
            ("EC P-256 public key", ec, refused),
            ("X25519 public key", x25519, refused),
            ("Ed25519 key cut short", write(folder, "short.pem", good_pem.replace(der_base64, der_base64[:40])),
             refused),
        ]
        for name, key, message in cases:
            status, output, _ = configure(folder, key)
            if status == 0:
                failures.append("%s: the configure succeeded" % name)
            elif "KOVIXPC_UPDATE_PUBLIC_KEY=%s: %s" % (key, message) not in output:
                failures.append("%s: %r missing from the output:\n%s" % (name, message, output))

        status, output, build = configure(folder, ed_public)
        if status != 0:
            failures.append("good key: the configure failed:\n" + output)
        else:
            with open(os.path.join(build, "compile_commands.json")) as f:
                commands = {entry["file"]: entry["command"] for entry in json.load(f)}
            holder = os.path.join(SOURCE_DIR, "src", "update", "update_public_key.cpp")
            definition = 'KOVIXPC_UPDATE_PUBLIC_KEY_DER_BASE64=\\"%s\\"' % der_base64
            if definition not in commands.get(holder, ""):
                failures.append("good key: %s is not compiled with %s" % (holder, definition))
            others = [path for path, command in commands.items() if path != holder and der_base64 in command]
            if others:
                failures.append("good key: the key reaches other files too: %s" % others)
            compiled = compiled_key(folder, build)
            if compiled != good_pem:
                failures.append("good key: the program holds %r, the key file %r" % (compiled, good_pem))

    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
