#!/usr/bin/env python3
"""Starts KDE's wallet (kwalletd5) on the current session bus, serving the
Secret Service with its default wallet already open, and prints its pid.

No person is needed: the wallet is opened the way pam_kwallet opens it at a
desktop login (kwalletd5 --pam-login <pipe> <socket>, a 56-byte key on the
pipe, then the session's environment over the socket). A wallet that does not
exist yet is created with that key. The configuration enables the Secret
Service API and skips the first-use wizard.

    kwallet-session.py <scratch folder> [--without-crypto-plugin]

--without-crypto-plugin starts it where QCA's crypto plugins
(libqca-qt5-2-plugins) cannot be seen, as on a machine without that package:
a private mount namespace with an empty folder over the plugin folder.
"""
import os
import socket
import subprocess
import sys
import time

KEY_SIZE = 56  # the Blowfish key pam_kwallet derives from the login password
CRYPTO_PLUGINS = "/usr/lib/x86_64-linux-gnu/qca-qt5/crypto"


def start(root, without_plugin):
    """kwalletd5 with the wallet opened by the key; its process."""
    address = os.path.join(root, "kwallet-pam.sock")
    if os.path.exists(address):
        os.unlink(address)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PAM_KWALLET5_LOGIN=address)

    key_read, key_write = os.pipe()
    os.write(key_write, b"halvane-test-wallet".ljust(KEY_SIZE, b"\0"))
    os.close(key_write)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(address)
    listener.listen(1)
    command = ["kwalletd5", "--pam-login", str(key_read), str(listener.fileno())]
    if without_plugin:
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mkdir -p "$0" && mount -t tmpfs none "$0" && exec "$@"', CRYPTO_PLUGINS] + command
    log = open(os.path.join(root, "kwalletd.log"), "w")
    daemon = subprocess.Popen(command, env=env, pass_fds=(key_read, listener.fileno()), stdin=subprocess.DEVNULL,
                              stdout=log, stderr=subprocess.STDOUT)
    os.close(key_read)

    # It accepts once it has read the key; then it takes the environment.
    deadline = time.monotonic() + 10
    while True:
        try:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.connect(address)
            break
        except OSError:
            if time.monotonic() > deadline or daemon.poll() is not None:
                sys.exit("kwallet-session: kwalletd5 did not take the session")
            time.sleep(0.05)
    names = ("DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "HOME",
             "QT_QPA_PLATFORM")
    client.sendall("".join(f"{n}={env[n]}\n" for n in names if n in env).encode())
    client.close()
    listener.close()
    # Then it joins the bus; nothing may ask for the name before, or the bus
    # would start another provider.
    while owner_pid() != daemon.pid:
        if time.monotonic() > deadline or daemon.poll() is not None:
            sys.exit("kwallet-session: kwalletd5 did not take org.freedesktop.secrets")
        time.sleep(0.05)
    return daemon


def owner_pid():
    reply = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:org.freedesktop.secrets"], capture_output=True, text=True, timeout=10).stdout.split()
    return int(reply[-1]) if reply and reply[-1].isdigit() else None


def main():
    root = sys.argv[1]
    without_plugin = "--without-crypto-plugin" in sys.argv[2:]
    config = os.environ.get("XDG_CONFIG_HOME", os.path.join(root, "config"))
    data = os.environ.get("XDG_DATA_HOME", os.path.join(root, "data"))
    os.makedirs(config, exist_ok=True)
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(config, "kwalletrc"), "w") as f:
        f.write("[Wallet]\nEnabled=true\nFirst Use=false\nUse One Wallet=true\nDefault Wallet=kdewallet\n"
                "Close When Idle=false\nLeave Open=true\n"
                "[org.freedesktop.secrets]\napiEnabled=true\n")
    # The Secret Service side lists the wallets there are when the daemon
    # starts, and a wallet the key creates comes after that: a first run
    # creates it, the second serves it as the default collection.
    wallet = os.path.join(data, "kwalletd", "kdewallet.kwl")
    if not os.path.exists(wallet):
        first = start(root, without_plugin)
        deadline = time.monotonic() + 10
        while not os.path.exists(wallet) and time.monotonic() < deadline:
            time.sleep(0.05)
        # The file appears before the daemon has finished writing it; a
        # loaded machine stopping it then leaves a wallet the key cannot open.
        size, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            now = os.path.getsize(wallet) if os.path.exists(wallet) else 0
            if now != size:
                size, since = now, time.monotonic()
            elif size > 0 and time.monotonic() - since > 0.5:
                break
            time.sleep(0.05)
        first.terminate()
        first.wait(10)
        while owner_pid() is not None:
            time.sleep(0.05)
    daemon = start(root, without_plugin)
    unlock(os.path.join(root, "kwalletd.log"))
    print(daemon.pid)


def bus(*arguments):
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets"] + list(arguments),
                          capture_output=True, text=True, timeout=10).stdout


def unlock(daemon_log):
    """The collection reads as locked until a client has unlocked it once, as
    the desktop's own login does; its prompt needs no person while the
    wallet is open."""
    collection = "/org/freedesktop/secrets/collection/kdewallet"
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        reply = bus("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Unlock", "array:objpath:" + collection)
        for prompt in [word.strip('"') for word in reply.split() if "/prompt/" in word]:
            bus(prompt, "org.freedesktop.Secret.Prompt.Prompt", "string:")
        # A loaded machine may take a while; ask again if it did not take.
        settle = time.monotonic() + 3
        while time.monotonic() < settle:
            locked = bus(collection, "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection",
                         "string:Locked")
            if "boolean false" in locked:
                return
            time.sleep(0.05)
    with open(daemon_log, errors="replace") as log:
        sys.stderr.write(log.read()[-4000:])
    sys.exit("kwallet-session: the wallet's collection stayed locked")


if __name__ == "__main__":
    main()
