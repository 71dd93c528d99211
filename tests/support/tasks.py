"""The process's threads as the kernel lists them, for tests that the coders' workers come and go."""
import os
import time


def tasks():
    """The number of threads of this process now."""
    return len(os.listdir("/proc/self/task"))


def tasks_after_join(expected, within=5.0):
    """The thread count once it is `expected`, or after `within` seconds if it never gets there. A worker that
    pthread_join() has waited for still finishes its exit in the kernel, and stays listed for that short while
    (long enough to be seen on a loaded machine or under a sanitizer)."""
    deadline = time.monotonic() + within
    while True:
        count = tasks()
        if count == expected or time.monotonic() > deadline:
            return count
        time.sleep(0.001)
