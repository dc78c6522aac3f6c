"""Shared fixtures: the command the package was built with, a small tree of
files and archives, and a subset of the kernel sources when they are
installed."""
import base64
import glob
import io
import json
import os
import shutil
import subprocess
import tarfile
import zipfile

import pytest

import trawl

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def command_path():
    return os.path.join(trawl.engine_directory(), "trawl")


def json_text(value):
    """A name or text of the command's JSON: {"text": TEXT} when it is valid
    UTF-8, else {"bytes": BASE64}; as the str os.fsdecode makes of it."""
    if "text" in value:
        return value["text"]
    return os.fsdecode(base64.b64decode(value["bytes"]))


def run_json(arguments, cwd):
    """The command's --json report: {path: (bytes, sorted hits)} of the
    satisfying files, and the summary."""
    completed = subprocess.run([command_path(), "--json", "--no-progress", *arguments], cwd=cwd,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert completed.returncode in (0, 1, 2), completed.stderr
    files = {}
    summary = None
    for line in completed.stdout.decode("utf-8").splitlines():
        record = json.loads(line)
        if record["type"] == "file":
            assert record["satisfied"]
            files[json_text(record["path"])] = (record["bytes"], [])
        elif record["type"] == "hit":
            files[json_text(record["path"])][1].append((record["offset"], record["length"], record["item"]))
        else:
            summary = record
    return files, summary


# Files of the fixture tree: name -> bytes. Terms chosen so that the boolean
# expressions of the tests split the tree several ways.
TREE_FILES = {
    "alloc.c": b"ptr = kmalloc(n, GFP_KERNEL);\nkfree(ptr);\n",
    "valloc.c": b"ptr = vmalloc(n);\nkmalloc kfree\nvfree(ptr);\n",
    "mixed/Case.TXT": b"KMALLOC and KFree in capitals\nstrcpy strncpy\n",
    "mixed/deep/er/words.txt": b"kmallocated kfree_rcu strscpy\n" * 3,
    "mixed/deep/empty.txt": b"",
    "utf8/m\u00fcnchen.txt": "M\u00fcnchen kmalloc \u00fcber kfree\n".encode("utf-8"),
    "bin/blob.bin": b"\x00\x01kmalloc\x00kfree\xff" * 50,
    "notes.md": b"nothing to see here\n",
    "big.log": (b"line of filler text without the terms\n" * 30000) + b"kmalloc at the end, kfree too\n",
    # Left out of a walk by default: a hidden directory, and what .ignore names.
    ".hidden/secret.txt": b"kmalloc kfree, hidden\n",
    ".ignore": b"ignored.txt\n",
    "ignored.txt": b"kmalloc kfree strcpy, ignored\n",
    # Searched as UTF-16 by a walk, for its byte-order mark.
    "utf16.txt": b"\xff\xfe" + "kmalloc and kfree\n".encode("utf-16-le"),
}


def _zip_bytes(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return buffer.getvalue()


def _tgz_bytes(members):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


ARCHIVE_MEMBERS = {
    "docs/alloc.txt": b"kmalloc then kfree\n",
    "docs/other.txt": b"vmalloc only\n",
    "top.txt": b"KMALLOC KFREE kmalloc\n",
}


def write_tree(root):
    # A name that is not UTF-8: the command's JSON gives it as base64 bytes.
    with open(os.path.join(os.fsencode(root), b"odd-\xff.txt"), "wb") as out:
        out.write(b"kmalloc kfree strcpy\n")
    for name, data in TREE_FILES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    with open(os.path.join(root, "mail.zip"), "wb") as out:
        out.write(_zip_bytes(ARCHIVE_MEMBERS))
    with open(os.path.join(root, "mixed", "bundle.tgz"), "wb") as out:
        out.write(_tgz_bytes(ARCHIVE_MEMBERS))
    with open(os.path.join(root, "broken.zip"), "wb") as out:
        out.write(_zip_bytes(ARCHIVE_MEMBERS)[:60])


@pytest.fixture(scope="session")
def tree(tmp_path_factory):
    """A small tree of text, binary and empty files and archives."""
    root = str(tmp_path_factory.mktemp("tree"))
    write_tree(root)
    return root


def tree_files(root):
    """Every regular file under root, relative, sorted."""
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


@pytest.fixture(scope="session")
def kernel_subset():
    """The kernel's lib/ directory, extracted once into the build directory
    from Debian's linux-source tarball (about 500 files); skipped when the
    tarball is not installed (scripts/setup --bench installs it)."""
    tarballs = sorted(glob.glob("/usr/src/linux-source-*.tar.xz"))
    if not tarballs:
        pytest.skip("no /usr/src/linux-source-*.tar.xz (scripts/setup --bench installs it)")
    target = os.path.join(PROJECT, "build", "python-kernel-lib")
    stamp = os.path.join(target, ".complete")
    if not os.path.exists(stamp):
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        top = os.path.basename(tarballs[-1])[:-len(".tar.xz")]
        subprocess.run(f"xz -T4 -dc '{tarballs[-1]}' | tar -x -C '{target}' --wildcards '{top}/lib/*'",
                       shell=True, check=True)
        open(stamp, "w").close()
    roots = glob.glob(os.path.join(target, "*", "lib"))
    assert len(roots) == 1
    return roots[0]
