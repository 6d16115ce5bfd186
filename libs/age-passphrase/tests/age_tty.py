#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and types a passphrase at its prompts.

The age tool reads passphrases only from a terminal, so the tests run it
through this script:

    AGE_TTY_PASSPHRASE=secret age_tty.py age -d -o plain.txt file.age

Every prompt that mentions "passphrase" and ends in ": " gets the value of
AGE_TTY_PASSPHRASE and a newline. What the command printed goes to our
standard output; our exit status is the command's (127 when it could not be
started, 124 when it had to be stopped after the time limit).
"""

import os
import pty
import select
import signal
import sys

# A safety net against a hung child only; the tests never depend on timing.
TIME_LIMIT_SECONDS = 300


def main() -> int:
    argv = sys.argv[1:]
    if not argv:
        print("usage: age_tty.py COMMAND [ARG...]", file=sys.stderr)
        return 2
    passphrase = os.environb.get(b"AGE_TTY_PASSPHRASE")

    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)

    transcript = bytearray()
    since_answer = bytearray()
    timed_out = False
    while True:
        ready, _, _ = select.select([fd], [], [], TIME_LIMIT_SECONDS)
        if not ready:
            timed_out = True
            os.kill(pid, signal.SIGKILL)
            break
        try:
            data = os.read(fd, 4096)
        except OSError:  # EIO: the child closed the terminal
            break
        if not data:
            break
        transcript += data
        since_answer += data
        if b"passphrase" in since_answer.lower() and since_answer.rstrip(b" ").endswith(b":"):
            if passphrase is None:
                transcript += b"\n[age_tty: prompted, but AGE_TTY_PASSPHRASE is not set]\n"
                os.kill(pid, signal.SIGKILL)
                break
            os.write(fd, passphrase + b"\n")
            since_answer.clear()

    _, status = os.waitpid(pid, 0)
    os.close(fd)
    sys.stdout.write(transcript.decode("utf-8", errors="replace"))
    sys.stdout.flush()
    if timed_out:
        return 124
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


if __name__ == "__main__":
    sys.exit(main())
