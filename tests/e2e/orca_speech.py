#!/usr/bin/python3
"""Runs Debian's Orca with every line it speaks appended, as it speaks it, to
a file (Orca's own debug file is written in blocks and lags behind):

    orca_speech.py SPEECH_FILE [ORCA ARGUMENTS...]
"""

import logging
import runpy
import sys

handler = logging.FileHandler(sys.argv[1])
handler.setFormatter(logging.Formatter("%(message)s"))
# Orca writes each utterance to this logger too, for its regression tests.
logging.getLogger("speech").addHandler(handler)
sys.argv = ["orca", *sys.argv[2:]]
runpy.run_path("/usr/bin/orca", run_name="__main__")
