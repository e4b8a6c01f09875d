"""rounds.py - many rounds of one case on a few threads, and the random
numbers they are drawn with.

A case whose rounds are drawn at random (moments, signals, orders) takes a
random.Random from seeded(): its seed is logged, and MOXU_TEST_SEED=N in
the environment draws the same rounds again, to replay a failure.
"""
import contextlib
import os
import random
import threading

from . import Failure, check, log


def seeded(name):
    """A random.Random for the case `name`: from MOXU_TEST_SEED when it is
    set, else from a fresh seed; either way the seed is logged."""
    given = os.environ.get("MOXU_TEST_SEED", "")
    seed = int(given) if given else random.SystemRandom().randrange(1 << 32)
    log("%s: random rounds from seed %d (MOXU_TEST_SEED=%d draws them again)"
        % (name, seed, seed))
    return random.Random(seed)


def run_rounds(rounds, workers, one_round, each_worker=contextlib.nullcontext):
    """one_round(held, *args) for each args of `rounds`, on `workers`
    threads, each of which first enters each_worker() (a context manager:
    what it yields is `held`, an X server of its own, say).  Every round
    that fails (Failure) is logged and the case fails; otherwise the rounds'
    results, in the order of `rounds`."""
    jobs = list(enumerate(rounds))
    failures, results = [], {}
    lock = threading.Lock()

    def worker(share):
        try:
            with each_worker() as held:
                for i, args in share:
                    try:
                        result = one_round(held, *args)
                        with lock:
                            results[i] = result
                    except Failure as e:
                        with lock:
                            failures.append("round %d %r: %s" % (i, args, e))
        except Failure as e:
            with lock:
                failures.append("a worker could not start: %s" % e)

    threads = [threading.Thread(target=worker, args=(jobs[k::workers],), daemon=True)
               for k in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for f in failures:
        log("  ", f)
    check(not failures and len(results) == len(jobs),
          "%d of %d rounds failed" % (len(jobs) - len(results), len(jobs)))
    return [results[i] for i in range(len(jobs))]
