"""Ctrl-C during a long Shifter.process: it stops the call, and the stream
is as it was before the call, so the caller may go on with it."""

import os
import subprocess
import sys
import textwrap

import tessivar

# Twenty minutes of voice at 8000 Hz take the engine about a second; Ctrl-C
# comes a twentieth of a second after the call is reached, so neither a slow
# machine (the signal before the try) nor a fast one (the call done first)
# changes what is tested. Stopped at once, the call leaves the stream as
# before; let run to its end, it would have taken the block in.
CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    import tessivar
    sys.path.insert(0, {support!r})
    from support import voice

    rate = 8000
    x = voice(12000, rate, 140).astype(np.float32)
    long = np.tile(x, 800)
    shifter = tessivar.Shifter(rate, 150, analysis={analysis!r})
    first = shifter.process(x[:5000])
    reached = threading.Event()
    def interrupt():
        reached.wait()
        time.sleep(0.05)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt, daemon=True).start()
    try:
        reached.set()
        shifter.process(long)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    got = np.concatenate([first, shifter.process(x[5000:])])
    expected = tessivar.Shifter(rate, 150, analysis={analysis!r}).process(x)
    print("as before" if np.array_equal(got, expected) else "changed", flush=True)
""")


def test_ctrl_c_stops_a_long_block_and_keeps_the_stream():
    support = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(tessivar.__path__[0])] + sys.path))
    for analysis in ("design", "robust"):
        child = subprocess.run([sys.executable, "-c", CHILD.format(support=support, analysis=analysis)], env=env,
                               capture_output=True, text=True, timeout=300)
        assert child.returncode == 0, child.stderr
        assert child.stdout.split() == ["interrupted", "as", "before"], (analysis, child.stdout)
